#pragma once
// The Unix users that jobs run as, when the host gives jobs users of their own: the pool of job
// uids, the commands that run as the current job's user, and handing shared state over to it.
#include "agent/src/cli/environment.hpp"
#include "agent/src/cli/job.hpp"

#include "core/async_mutex.hpp"
#include "core/process.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nubo::cli {

struct JobUser {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    bool operator==(const JobUser&) const = default;
};

// From WORLD_RUNNER_JOB_UID and WORLD_RUNNER_JOB_GID, each an unsigned 32-bit decimal ("+" allowed
// in front); none when either is unset or not such a number. Inside a job, its leased uid.
std::optional<JobUser> job_user(const JobContext& job = {});

struct UidRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;  // excluded
    bool contains(std::uint32_t uid) const { return uid >= first && uid < end; }
    bool operator==(const UidRange&) const = default;
};
// WORLD_RUNNER_JOB_UID and WORLD_RUNNER_JOB_UIDS (the count), summed in 32 bits; none unless both
// are set.
std::optional<UidRange> job_uids();

// <WORLD_RUNNER_ROOT>/tmp/<uid>; none without a runner root.
std::optional<std::filesystem::path> slot_dir(std::uint32_t uid);
// The system's temporary folder ("/tmp" when it cannot be told).
std::filesystem::path os_temp_dir();
// The job user's slot folder inside a job that has one; else the system's temporary folder.
std::filesystem::path temp_dir(const JobContext& job);
// Removes the slot folder with everything in it and makes it again, empty, mode 0700, owned by
// the uid and group. Nothing to do without a runner root.
Result<void> reset_slot_dir(std::uint32_t uid, std::uint32_t gid);

// A command for the program that runs as the job user: through setpriv with no groups and no
// capabilities, git told to trust every folder and to ask the GitHub CLI for credentials, the
// user's slot folder as its home and temporary folder, and a file-creation mask of 007. Without
// a job user, a plain command. The caller's arguments go after.
core::process::Command job_std_command(const JobContext& job, const std::string& program);
// The same, and a program named git gets hooks, the file-system monitor and the ext transport
// switched off before the caller's arguments.
core::process::Command job_command(const JobContext& job, const std::string& program);

// A command for work inside a workspace (git, gh and the like): under a job user a bare
// environment, always only HTTPS and SSH remotes, the work tree pinned when the folder holds a
// repository, and the hardening settings followed by `overrides`.
core::process::Command workspace_std_command(const JobContext& job, const std::string& program,
                                             const std::filesystem::path& folder,
                                             const std::vector<GitEntry>& overrides);
// The same, with every program-running setting of the repository switched off: git is asked for
// them first.
core::Task<core::process::Command> workspace_command(const JobContext& job, const std::string& program,
                                                     const std::filesystem::path& folder);

// Serialises every hand-over of the shared CLI state folders.
core::AsyncMutex& cli_state_lock();
// Hands the files directly in `folder` (and, with depth, the folders below it) to the job user.
// Only what the runner or a job user owns is touched; "settings.json" is never handed over; a
// file becomes owner-only for the job user, a folder of a job user owner-only too. Failures are
// logged and the walk goes on.
void hand_over(const std::filesystem::path& folder, int depth, std::uint32_t uid, std::uint32_t gid);
// hand_over of CODEX_HOME and CLAUDE_CONFIG_DIR (depth 0), CURSOR_CONFIG_DIR (4) and
// CURSOR_DATA_DIR (2), each when set.
void share_cli_state(std::uint32_t uid, std::uint32_t gid);
// Waits for the CLI state lock and hands the state to the job's user; the caller holds the lock.
core::Task<core::AsyncMutex::Guard> own_cli_state(const JobContext& job);

// Under a job user: the runner's own uid and the job group as owner, and `mode`.
Result<void> share_with_jobs(const JobContext& job, const std::filesystem::path& path, mode_t mode);
// Under a job user: owned by the job user and group.
Result<void> give_to_job_user(const JobContext& job, const std::filesystem::path& path);
// CURSOR_CONFIG_DIR and CURSOR_DATA_DIR are both set and not empty.
bool cursor_homes_set();

}  // namespace nubo::cli
