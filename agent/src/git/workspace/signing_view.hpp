#pragma once
// How this device's commits are signed, as the runner tells the server.
#include <nlohmann/json.hpp>

namespace nubo::git::workspace {

// {"source": "configured", "problem"} when git's own settings sign, {"source": "nubo", "key",
// "public", "fingerprint"} with the device key, else {"source": "unset", "requires"}; each with
// "job_uids". Kept for 60 seconds, since it starts git and ssh-keygen.
nlohmann::json signing_view();
// The same worked out afresh.
nlohmann::json read_signing_view();

}  // namespace nubo::git::workspace
