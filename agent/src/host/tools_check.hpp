#pragma once
// Which coding-agent programs are installed and signed in, as the tools check last found them.
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

namespace nubo::tools_check {

// The latest tools object; written only by the refresh, read by everyone.
struct Store {
    std::mutex mutex;  // guards latest
    std::optional<nlohmann::json> latest;
};
Store& store();

// A copy of the latest tools object; an empty object until the first check has finished.
nlohmann::json snapshot();

}  // namespace nubo::tools_check
