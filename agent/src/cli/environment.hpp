#pragma once
// The environment of every child of the agent program, built from nothing: an allow list of
// harmless host variables, what the caller set on the command, a private temporary folder, and
// the job's granted variables after a name check. Also the host's own secret values, and git
// configuration carried in the environment.
#include "agent/src/cli/job.hpp"

#include "core/process.hpp"
#include "shared/src/redaction/redactor.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::cli {

using EnvMap = std::map<std::string, std::string>;

// The variables through which the job reaches the runner's gates; they may be granted although
// their prefixes are reserved.
inline constexpr std::array<std::string_view, 10> kGateNames = {
    "WORLD_GATE_ROOT",     "WORLD_APPS_LEASE",     "WORLD_GITHUB_GATE",     "WORLD_GITHUB_SHIMS",
    "WORLD_APPS_LAUNCHER", "WORLD_BROWSER_SOCKET", "WORLD_SCREEN_LAUNCHER", "WORLD_BROWSER_LAUNCHER",
    "NUBO_COMMAND_RULES",  "NUBO_APPROVED_ACTIONS"};

// Whether the host's provider keys and cloud credentials reach children: only when
// WORLD_SHARE_SERVER_KEYS is "1", "on", "yes" or "true" (trimmed, any case). Jobs otherwise reach
// the providers through the key proxy.
bool share_host_keys();

// Makes the command's environment exactly: the allowed host variables (provider keys and cloud
// credentials only while shared), then what the caller set on the command, then the private
// temporary folder of its working folder (with cargo's build folder inside a quest), then every
// granted variable. A granted name that is neither valid nor a gate name is refused with
// "invalid or reserved environment key " and the name, and the command must not be started.
Result<void> configure_child_environment(const JobContext& job, core::process::Command& command,
                                         const EnvMap& granted);

// A duration setting in whole seconds: "+" allowed in front, "0" is 0; missing, empty or not an
// unsigned decimal gives the default.
std::uint64_t env_secs(const char* name, std::uint64_t fallback);

// A redactor of the host secrets, for output that no job's redactor covers.
redaction::Redactor host_redactor();

// The allow and deny rules as name patterns ("NAME" or "PREFIX*"), for a back-end that filters
// its own shell's environment: (kept, dropped).
std::pair<std::vector<std::string>, std::vector<std::string>> shell_environment_patterns(const EnvMap& granted);

// A variable name of a tool-server definition: an ASCII letter or "_", then letters, digits, "_".
bool valid_environment_name(std::string_view name);

// A git configuration entry carried in the environment.
struct GitEntry {
    std::string key;
    std::string value;
    bool operator==(const GitEntry&) const = default;
};
// The key under which git asks a helper for GitHub's HTTPS credentials.
inline constexpr std::string_view kGithubCredentialHelperKey = "credential.https://github.com.helper";
inline constexpr std::string_view kGithubCredentialHelper = "!gh auth git-credential";
// Writes the entries as GIT_CONFIG_KEY_<i> / GIT_CONFIG_VALUE_<i> from 0 and sets GIT_CONFIG_COUNT.
void write_git_config(core::process::Command& command, const std::vector<GitEntry>& entries);
// safe.directory = "*" and the GitHub CLI as GitHub's credential helper.
void set_git_config(core::process::Command& command);
// What every workspace command runs with: no hooks, monitor, alternate refs command, ext
// transport or submodule recursion, and only the GitHub CLI as credential helper.
const std::vector<GitEntry>& workspace_hardening();
// The settings through which a repository could make git run a program.
inline constexpr std::string_view kProgramSettingsPattern =
    "^(filter\\..+\\.(clean|smudge|process)|merge\\..+\\.driver|core\\.(sshcommand|askpass)|"
    "gpg\\.(openpgp\\.|ssh\\.|x509\\.)?program|gpg\\.ssh\\.defaultkeycommand)$";
// From `git config -z --show-scope --get-regexp` of that pattern: the default programs, with the
// user's or system's own choices for them, and every filter or driver the repository itself
// sets switched off.
std::vector<GitEntry> neutralised_git_programs(std::string_view listing);

// TMPDIR, TMP and TEMP.
void set_temp_env(core::process::Command& command, const std::filesystem::path& folder);

}  // namespace nubo::cli
