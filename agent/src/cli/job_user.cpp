#include "agent/src/cli/job_user.hpp"

#include "core/env.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

namespace nubo::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "nubo_agent::cli";

std::optional<std::uint32_t> id_setting(const char* name) {
    auto value = core::env::get(name);
    if (!value) return std::nullopt;
    auto n = core::env::parse_uint(*value);
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::mutex free_uids_mutex;  // guards free_uids
std::vector<std::uint32_t> free_uids;

void return_uid(std::uint32_t uid) {
    std::lock_guard g(free_uids_mutex);
    free_uids.push_back(uid);
}

Error os_error(const std::string& what, int errnum) { return Error::os(what + ": " + std::strerror(errnum), errnum); }

void hand_over_at(int dirfd, const fs::path& folder, int depth, std::uint32_t uid, std::uint32_t gid,
                  const std::optional<UidRange>& range) {
    int listing_fd = ::dup(dirfd);
    if (listing_fd < 0) return;
    DIR* dir = ::fdopendir(listing_fd);
    if (!dir) {
        ::close(listing_fd);
        return;
    }
    auto job_owned = [&](uid_t owner) { return range && range->contains(owner); };
    auto complain = [&](const char* op, const fs::path& path) {
        core::log::warn(kLog, "Could not fully hand CLI state to the next job",
                        {{"error", std::string(op) + " " + path.string() + ": " + std::strerror(errno)}});
    };
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        fs::path path = folder / name;
        // A link, socket or device is never opened through; a FIFO does not block the walk.
        int fd = ::openat(dirfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            // The runner's own settings stay the runner's: a job may not rewrite what every later
            // job runs with.
            if (name != "settings.json" && (job_owned(st.st_uid) || st.st_uid == ::geteuid())) {
                if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) complain("fchmod", path);
                if (::fchown(fd, uid, gid) != 0) complain("fchown", path);
            }
        } else if (S_ISDIR(st.st_mode) && depth > 0) {
            if (job_owned(st.st_uid)) {
                if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) complain("fchmod", path);
                if (::fchown(fd, uid, gid) != 0) complain("fchown", path);
            }
            hand_over_at(fd, path, depth - 1, uid, gid, range);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace

JobUid::Lease::~Lease() { return_uid(uid); }

std::optional<JobUser> job_user(const JobContext& job) {
    auto uid = id_setting("WORLD_RUNNER_JOB_UID");
    auto gid = id_setting("WORLD_RUNNER_JOB_GID");
    if (!uid || !gid) return std::nullopt;
    if (job.uid) return JobUser{job.uid->uid(), job.uid->gid()};
    return JobUser{*uid, *gid};
}

std::optional<UidRange> job_uids() {
    auto first = id_setting("WORLD_RUNNER_JOB_UID");
    auto count = id_setting("WORLD_RUNNER_JOB_UIDS");
    if (!first || !count) return std::nullopt;
    return UidRange{*first, static_cast<std::uint32_t>(*first + *count)};
}

void JobUid::fill(std::uint32_t first, std::uint32_t end) {
    std::lock_guard g(free_uids_mutex);
    for (std::uint32_t uid = first; uid < end; ++uid) free_uids.push_back(uid);
}

std::uint64_t JobUid::free() {
    if (!job_user()) return std::numeric_limits<std::uint64_t>::max();
    std::lock_guard g(free_uids_mutex);
    return free_uids.size();
}

core::Task<Result<std::optional<JobUid>>> JobUid::take() {
    std::optional<std::uint32_t> uid;
    {
        std::lock_guard g(free_uids_mutex);
        if (!free_uids.empty()) {
            uid = free_uids.back();
            free_uids.pop_back();
        }
    }
    if (!uid) co_return std::optional<JobUid>();
    auto configured_gid = job_user() ? id_setting("WORLD_RUNNER_JOB_GID") : std::nullopt;
    auto lease = std::make_shared<Lease>();
    lease->uid = *uid;
    lease->gid = configured_gid.value_or(0);
    JobUid taken(std::move(lease));

    // Nothing a previous job left running as this uid may see the next one.
    auto pkill = co_await core::blocking([u = *uid] {
        core::process::Command c("pkill");
        c.arg("-KILL").arg("-U").arg(std::to_string(u));
        c.out = core::process::Stdio::null;
        return core::process::run(c);
    });
    if (!pkill) co_return fail(pkill.error());
    if (configured_gid) {
        auto reset = co_await core::blocking([u = *uid, g = *configured_gid] { return reset_slot_dir(u, g); });
        if (!reset) co_return fail(reset.error());
        auto held = co_await cli_state_lock().lock();
        co_await core::blocking([u = *uid, g = *configured_gid] { share_cli_state(u, g); });
    }
    co_return std::optional<JobUid>(std::move(taken));
}

std::optional<fs::path> slot_dir(std::uint32_t uid) {
    auto root = core::env::nonempty("WORLD_RUNNER_ROOT");
    if (!root) return std::nullopt;
    return fs::path(*root) / "tmp" / std::to_string(uid);
}

fs::path os_temp_dir() {
    std::error_code ec;
    auto temp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : temp;
}

fs::path temp_dir(const JobContext& job) {
    if (job.uid)
        if (auto slot = slot_dir(job.uid->uid())) return *slot;
    return os_temp_dir();
}

Result<void> reset_slot_dir(std::uint32_t uid, std::uint32_t gid) {
    auto slot = slot_dir(uid);
    if (!slot) return {};
    std::error_code ec;
    fs::remove_all(*slot, ec);
    if (ec) return fail(os_error(slot->string(), ec.value()));
    if (::mkdir(slot->c_str(), 0700) != 0) return fail(os_error(slot->string(), errno));
    if (::lchown(slot->c_str(), uid, gid) != 0) return fail(os_error(slot->string(), errno));
    return {};
}

core::process::Command job_std_command(const JobContext& job, const std::string& program) {
    auto user = job_user(job);
    if (!user) return core::process::Command(program);
    core::process::Command c("setpriv");
    c.arg("--reuid=" + std::to_string(user->uid))
        .arg("--regid=" + std::to_string(user->gid))
        .arg("--clear-groups")
        .arg("--inh-caps=-all")
        .arg("--ambient-caps=-all")
        .arg("--")
        .arg(program);
    set_git_config(c);
    if (job.uid) {
        if (auto slot = slot_dir(job.uid->uid())) {
            set_temp_env(c, *slot);
            c.env("HOME", slot->string());
        }
    }
    // What the job creates stays with the job group.
    c.umask = 007;
    return c;
}

core::process::Command job_command(const JobContext& job, const std::string& program) {
    auto c = job_std_command(job, program);
    if (fs::path(program).filename() == "git") {
        c.arg("-c").arg("core.hooksPath=/dev/null");
        c.arg("-c").arg("core.fsmonitor=false");
        c.arg("-c").arg("protocol.ext.allow=never");
    }
    return c;
}

core::process::Command workspace_std_command(const JobContext& job, const std::string& program,
                                             const fs::path& folder, const std::vector<GitEntry>& overrides) {
    auto c = job_std_command(job, program);
    c.folder = folder.string();
    if (job_user(job)) {
        c.env_clear();
        c.env("HOME", "/nonexistent");
        c.env("TMPDIR", temp_dir(job).string());
        c.env("GIT_CONFIG_NOSYSTEM", "1");
        c.env("GIT_CONFIG_GLOBAL", "/dev/null");
        for (const char* name : {"PATH", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"})
            if (auto value = core::env::get(name)) c.env(name, *value);
    }
    c.env("GIT_ALLOW_PROTOCOL", "https:ssh");
    // A repository's own core.worktree cannot move the work tree elsewhere.
    std::error_code ec;
    if (fs::exists(folder / ".git", ec)) c.env("GIT_WORK_TREE", folder.string());
    std::vector<GitEntry> entries = workspace_hardening();
    entries.insert(entries.end(), overrides.begin(), overrides.end());
    write_git_config(c, entries);
    return c;
}

core::Task<core::process::Command> workspace_command(const JobContext& job, const std::string& program,
                                                     const fs::path& folder) {
    auto probe = workspace_std_command(job, "git", folder, {});
    probe.arg("config").arg("-z").arg("--show-scope").arg("--get-regexp").arg(std::string(kProgramSettingsPattern));
    // Captures by reference only: g++ 12 destroys a coroutine's by-value lambda argument twice.
    std::string listing = co_await core::blocking([&probe] {
        auto done = core::process::run(probe);
        return done ? done->out : std::string();
    });
    co_return workspace_std_command(job, program, folder, neutralised_git_programs(core::repair_utf8(listing)));
}

core::AsyncMutex& cli_state_lock() {
    static core::AsyncMutex lock;
    return lock;
}

void hand_over(const fs::path& folder, int depth, std::uint32_t uid, std::uint32_t gid) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    hand_over_at(fd, folder, depth, uid, gid, job_uids());
    ::close(fd);
}

void share_cli_state(std::uint32_t uid, std::uint32_t gid) {
    const std::pair<const char*, int> folders[] = {
        {"CODEX_HOME", 0}, {"CLAUDE_CONFIG_DIR", 0}, {"CURSOR_CONFIG_DIR", 4}, {"CURSOR_DATA_DIR", 2}};
    for (const auto& [name, depth] : folders)
        if (auto folder = core::env::nonempty(name)) hand_over(*folder, depth, uid, gid);
}

core::Task<core::AsyncMutex::Guard> own_cli_state(const JobContext& job) {
    auto held = co_await cli_state_lock().lock();
    if (auto user = job_user(job)) {
        auto gid = *id_setting("WORLD_RUNNER_JOB_GID");
        co_await core::blocking([uid = user->uid, gid] { share_cli_state(uid, gid); });
    }
    co_return held;
}

Result<void> share_with_jobs(const JobContext& job, const fs::path& path, mode_t mode) {
    auto user = job_user(job);
    if (!user) return {};
    if (::lchown(path.c_str(), ::geteuid(), user->gid) != 0) return fail(os_error(path.string(), errno));
    if (::chmod(path.c_str(), mode) != 0) return fail(os_error(path.string(), errno));
    return {};
}

Result<void> give_to_job_user(const JobContext& job, const fs::path& path) {
    auto user = job_user(job);
    if (!user) return {};
    if (::lchown(path.c_str(), user->uid, user->gid) != 0) return fail(os_error(path.string(), errno));
    return {};
}

bool cursor_homes_set() { return core::env::nonempty("CURSOR_CONFIG_DIR") && core::env::nonempty("CURSOR_DATA_DIR"); }

}  // namespace nubo::cli
