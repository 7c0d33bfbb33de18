#pragma once
// How a Claude Code run is signed in and which model route it takes: the view of a child's
// environment plus the settings file, whether a plan sign-in wins over an API key, whether the
// route is Anthropic's own API, and the accounts for which Claude Code refused auto mode. Also
// readying one run (`prepare`) with the sign-in question asked and cached.
#include "agent/src/claude/detect.hpp"
#include "agent/src/claude/settings_file.hpp"
#include "agent/src/cli/options.hpp"

#include "core/process.hpp"
#include "core/runtime.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::claude {

// Anthropic's own API host; any other base URL is another route.
inline constexpr std::string_view kFirstPartyApiHost = "api.anthropic.com";
// The "authMethod" Claude Code reports for a subscription sign-in.
inline constexpr std::string_view kSubscriptionAuthMethod = "claude.ai";
// Where Claude Code's own installer is fetched from.
inline constexpr std::string_view kInstallScriptUrl = "https://claude.ai/install.sh";

// What a Claude Code child started by one command would see.
struct ClaudeEnv {
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> settings_env;
    nlohmann::json auth = nlohmann::json::object();
    bool auth_only = false;

    static ClaudeEnv of(const core::process::Command& command, bool auth_only);
    // The settings file's "env" wins over the command's variables.
    std::optional<std::string> get(std::string_view name) const;
    std::map<std::string, std::string> merged() const;
    std::optional<std::filesystem::path> config_dir() const;
    bool first_party_route() const;
    bool key_could_lose_to_the_plan() const;
};

// The string members of a JSON object.
std::map<std::string, std::string> string_values(const nlohmann::json* value);
bool needs_sign_in_check(const ClaudeEnv& view);
bool plan_wins(const ClaudeEnv& view, bool plan_login);
// Whether `claude auth status --json` reports a plan sign-in.
bool plan_auth_method(std::string_view status);
// No Bedrock, Vertex or Foundry switch on, and no base URL or Anthropic's own.
bool route_is_first_party(const Lookup& lookup);
// The runner user's sign-in settings, then the job's variables, then this process's environment.
Lookup host_route_lookup(const std::map<std::string, std::string>& job_env);

// The settled sign-in of one run.
struct SignIn {
    ClaudeEnv env;
    bool plan = false;

    // Withholds the key variables when the plan wins, and brings the vetted settings variables in
    // when only the sign-in part of the settings file reaches the run.
    static SignIn settle(core::process::Command& command, bool auth_only, const detect::Launch& launch);
    std::optional<nlohmann::json> settings(std::optional<nlohmann::json> run_settings) const;
};

// Runs with the same credentials, route and config folder share an account.
std::uint64_t account(const cli::CliOptions& options);
// Claude Code refused auto mode for this account, model and fast switch in the last 6 hours.
bool auto_refused(const cli::CliOptions& options);
void note_auto_refused(const cli::CliOptions& options);

// The installed Claude Code with its capabilities; the not-installed or too-old message.
core::Task<Result<detect::Launch>> detected();
// A launch for this run: whether it may ask for auto mode and whether a plan sign-in wins.
core::Task<Result<detect::Launch>> prepare(const cli::CliOptions& options);

}  // namespace nubo::claude
