#pragma once
// What every back-end's sandbox asks: whether task runs are sandboxed at all, which caches stay
// writable, which SSH files stay readable, which git folders outside the workspace git must write,
// and where the per-user temporary folder is. None of these fails: a missing answer is an empty
// list or nothing.
#include "agent/src/cli/job.hpp"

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

}  // namespace nubo::claude::sandbox
