#pragma once
// The base command of every Claude Code child, the models that may ask for auto permission mode,
// and the readers of the user's own Claude Code settings file ("settings.json" in its config
// folder), whose sign-in part alone reaches a run when the file cannot be trusted.
#include "agent/src/claude/detect.hpp"
#include "agent/src/cli/options.hpp"

#include "core/process.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::claude {

// The job command for the launch's program in the run's folder, with the job child environment,
// commit signing unless lean, and the launch's PATH.
Result<core::process::Command> run_command(const cli::CliOptions& options, const detect::Launch& launch);

// Every model but the haiku ones (any case); an empty name too.
bool auto_mode_supported(std::string_view model);

using Lookup = std::function<std::optional<std::string>(std::string_view)>;
// CLAUDE_CONFIG_DIR when not empty, else HOME/.claude when HOME is not empty.
std::optional<std::filesystem::path> config_dir_from(const Lookup& lookup);
// The variables a command sets, valid UTF-8 only; names it removes are left out.
std::map<std::string, std::string> env_of(const core::process::Command& command);
// The settings file a child of this command reads.
std::optional<std::filesystem::path> run_settings_path(const core::process::Command& command);
// The settings file of the agent program's own user.
std::optional<std::filesystem::path> user_settings_path();

// Whether the user's settings file is kept out of the run: always for a lean run; otherwise only
// under a job user, when the file exists and is a link, owned by someone else or writable by
// group or others.
bool user_settings(const cli::CliOptions& options, const core::process::Command& command);
// The JSON object in the file; nothing when it cannot be read or is no object.
std::optional<nlohmann::json> settings_at(const std::filesystem::path& path);
// The sign-in members of a trusted settings file and its route variables; nothing when there are
// none or the file is not trusted.
std::optional<nlohmann::json> auth_settings_at(const std::filesystem::path& path);
// The string members of "env" whose names a sign-in or model route needs.
std::optional<nlohmann::json> auth_settings_from(const nlohmann::json& env);
std::optional<nlohmann::json> user_auth_settings();

}  // namespace nubo::claude
