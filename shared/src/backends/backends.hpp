#pragma once
// The coding-agent back-ends an agent may run on. OpenCode is off unless the device offers it or,
// for work not on a device, WORLD_ENABLE_OPENCODE turns it on (read at every call).
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::backends {

inline constexpr std::array<std::string_view, 5> kNames = {"claude", "codex", "cursor", "opencode", "omp"};

// A model name reaches a back-end's command line as its model option, so every stored one must
// read as a value there: no leading "-", no white space and no control character.
bool model_name_allowed(std::string_view model);
// The refusal of a model name that model_name_allowed refuses.
inline constexpr std::string_view kInvalidModelName = "that model name is not valid";

// Why OpenCode may not be chosen where the agent would run.
inline constexpr std::string_view kOpenCodeDisabled =
    "OpenCode is disabled on this device. Switch the agent to another CLI, or have a device admin set "
    "WORLD_ENABLE_OPENCODE=1 and restart the runner.";

// One of the five names, exactly.
bool is_agent_cli(std::string_view name);
// WORLD_ENABLE_OPENCODE is "1", "on", "yes" or "true" (trimmed, any case).
bool opencode_enabled();
// Whether the back-end may run in this process: opencode as WORLD_ENABLE_OPENCODE says, every
// other name always.
bool enabled_here(std::string_view name);
// The device's capabilities hold "backends": {"opencode": true}.
bool runner_offers_opencode(const nlohmann::json& capabilities);
// The device's capabilities list the back-end under "backends" as false (not installed).
bool listed_missing(std::string_view name, const nlohmann::json& capabilities);
// Every name but opencode is allowed; opencode on a device as the device offers it, elsewhere as
// the setting says.
bool allowed_on(std::string_view name, const nlohmann::json* capabilities = nullptr);
// The names usable by this process, in order.
std::vector<std::string_view> agent_clis_here();
// "claude, codex, cursor or omp".
std::string cli_list_here();

}  // namespace nubo::backends
