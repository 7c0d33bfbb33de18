#pragma once
// What this device can do, as every runner heartbeat tells the server, and the kinds of job the
// runner offers to take.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nubo::remote_runner {

// The 22-key report, built afresh on every call (keys in ascending order). Never fails: a probe
// that cannot answer gives its "no" value.
nlohmann::json capabilities();

// "turn", "aside", "direct", "quick", "action" when a conversation slot is free; then "task",
// "followup", "review", "publish" when a quest slot is free.
std::vector<std::string> claimable_kinds(bool conversation, bool quest);

}  // namespace nubo::remote_runner
