#pragma once
// What every back-end's sandbox asks: whether task runs are sandboxed at all, which caches stay
// writable, which SSH files stay readable, which git folders outside the workspace git must write,
// and where the per-user temporary folder is. None of these fails: a missing answer is an empty
// list or nothing.
#include "agent/src/cli/environment.hpp"
#include "agent/src/cli/job.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::claude::sandbox {

enum class SandboxMode { Off, Preferred, Strict };

// WORLD_TASK_SANDBOX, trimmed, any case: "0", "off", "none", "false" are Off; "1", "on", "true",
// "strict" are Strict; anything else, unset included, is Preferred. Read at every call.
SandboxMode mode();

// The package-manager caches that stay writable in every back-end's sandbox, home-relative.
inline constexpr std::array<std::string_view, 12> kCacheDirs = {
    "~/.cargo/registry", "~/.cargo/git", "~/.npm",
    "~/.bun/install/cache", "~/.cache", "~/.pnpm-store", "~/.yarn/berry", "~/.gradle", "~/.m2", "~/go/pkg",
    "~/Library/Caches", "~/Library/pnpm/store"};

// The caches under that home folder, in list order.
std::vector<std::filesystem::path> writable_in(const std::filesystem::path& home);

// Name patterns of the files Xcode's tools leave in the per-user temporary folder.
inline constexpr std::array<std::string_view, 4> kXcodeTempPatterns = {"xcrun_db*", "TemporaryDirectory.*", "swift-*",
                                                                       "com.apple.dt.*"};

// What no sandboxed command reads, home-relative: credentials first, then the desktop
// application's own files (under its data folder), then logs, chat and browser profiles.
inline constexpr std::array<std::string_view, 15> kDeniedInHome = {
    ".aws",     ".azure",  ".config/gcloud", ".kube", ".docker/config.json", ".netrc", ".pgpass", ".npmrc", ".pypirc",
    ".cargo/credentials.toml", ".claude/.credentials.json", ".codex/auth.json", "Library/Keychains",
    ".agent-browser", "Library/Cookies"};
inline constexpr std::array<std::string_view, 8> kDeniedInDesktopData = {
    "slack-connection.key", "desktop.json", "local.json", "app-session.key",
    "postgres",             "pids",         "runner/leases", "runner/runner.log"};
inline constexpr std::array<std::string_view, 5> kDeniedInHomeLast = {
    "Library/Logs/Nubo", "Library/Application Support/Slack", "Library/Containers/com.tinyspeck.slackmacgap",
    "Library/Application Support/Google/Chrome", "Library/Application Support/Firefox"};

// git's global user.signingkey, asked once per process.
std::optional<std::string> signing_key();
// ~/.ssh/known_hosts and ~/.ssh/config, and the public half of git's signing key when it is a file.
std::vector<std::string> ssh_readable(const std::optional<std::string>& key, const std::optional<std::string>& home);
// The public halves of the device's own signing keys, home-relative. The private halves are never
// opened to a job: signing goes through the agent socket.
std::vector<std::string> owner_signing_keys(const std::optional<std::string>& key);
// ssh_readable and the device's public signing keys under the home folder, sorted, once each.
std::vector<std::filesystem::path> owner_ssh_readable(const std::optional<std::filesystem::path>& home);
// The per-user system temporary folder and its resolved form; none on a host without one (Linux).
std::vector<std::filesystem::path> user_temp_dirs();
// The socket path as given and, when it differs, as resolved through links; none for no path.
std::vector<std::string> agent_sockets(const std::optional<std::string>& socket);
// For each folder, each Xcode pattern as a file and as a folder with everything under it.
std::vector<std::string> owner_temp_patterns(const std::vector<std::filesystem::path>& folders);
// The git folders outside the workspace that its checkouts write (a linked worktree's clone),
// sorted, once each; empty for plain checkouts.
std::vector<std::string> git_write_roots(const cli::JobContext& job, const std::filesystem::path& workspace);

// The last answer of `gh auth token` (nothing included) and when it came; reused for 600 s.
struct GithubTokenCache {
    std::mutex mutex;  // guards entry
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::optional<std::string>>> entry;
};
inline GithubTokenCache GITHUB_TOKEN_CACHE;

// The GitHub token of the device owner's `gh` login: nothing when `extra` or this process's
// environment holds a non-empty GH_TOKEN or GITHUB_TOKEN (that token is the one to use), else the
// trimmed output of `gh auth token`, nothing when gh is missing, fails or prints nothing.
std::optional<std::string> github_token(const std::map<std::string, std::string>& extra);

// Claude Code's settings for one run: the "sandbox" block and the "permissions" rules that keep
// its own Read tool from the same secret places, and "fastMode". Nothing when the mode is Off
// and fast mode is not asked for.
std::optional<nlohmann::json> settings(SandboxMode mode, const cli::EnvMap& job_env,
                                       const std::optional<std::filesystem::path>& mcp_config,
                                       const std::vector<std::string>& writable_roots, bool fast);
// The owner's own development allowances: local servers, simulators, git configuration, package
// registries, the public halves of the device's signing keys, Xcode's temporary files.
void open_for_owner(nlohmann::json& settings);
// The run's private folder becomes writable and its sockets reachable.
void allow_private_dir(nlohmann::json& settings, const std::filesystem::path& folder);
// These commands run outside the sandbox.
void exclude_commands(nlohmann::json& settings, std::vector<std::string> patterns);

}  // namespace nubo::claude::sandbox
