#pragma once
// What every back-end's sandbox asks: whether task runs are sandboxed at all, which caches stay
// writable, which SSH files stay readable, which git folders outside the workspace git must write,
// and where the per-user temporary folder is. None of these fails: a missing answer is an empty
// list or nothing.
#include "agent/src/cli/job.hpp"

#include <array>
#include <filesystem>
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

}  // namespace nubo::claude::sandbox
