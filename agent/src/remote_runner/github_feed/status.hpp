#pragma once
// What the GitHub notifications feed last found, as the runner's capabilities report carries it.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace nubo::remote_runner::github_feed {

// Whether WORLD_GITHUB_FEED is exactly "0", "off" or "false": then the feed never starts.
bool switched_off_here();

// Replaces the status with {available, login, problem, checked_at (now, whole seconds)}.
void set_status(bool available, const std::optional<std::string>& login, const std::optional<std::string>& problem);

// The status under "github_feed" of the report: null when WORLD_GITHUB_FEED is "0", "off" or
// "false", or before the feed first reported.
nlohmann::json capability();

}  // namespace nubo::remote_runner::github_feed
