// Job users: the pool of uids, commands that run as the job's user, and the hand-over of the
// shared CLI state.
#include "agent/src/cli/job_user.hpp"

#include "agent/tests/support/children.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace nubo::cli {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

struct JobUsers {
    ScopedEnv uid, gid, uids;
    JobUsers(std::optional<std::string> u, std::optional<std::string> g, std::optional<std::string> n)
        : uid("WORLD_RUNNER_JOB_UID", u), gid("WORLD_RUNNER_JOB_GID", g), uids("WORLD_RUNNER_JOB_UIDS", n) {}
};

struct stat stat_of(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st;
}

TEST(JobUsers, PlainCommandsWithoutJobUsers) {
    JobUsers none(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(JobUid::free(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(job_uids(), std::nullopt);
    auto c = job_std_command({}, "claude");
    EXPECT_EQ(c.program, "claude");
    EXPECT_TRUE(c.args.empty());
    EXPECT_TRUE(c.envs().empty());
    EXPECT_EQ(c.umask, std::nullopt);

    EXPECT_EQ(job_command({}, "/usr/bin/git").args,
              (std::vector<std::string>{"-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false", "-c",
                                        "protocol.ext.allow=never"}));
    EXPECT_TRUE(job_command({}, "git-lfs").args.empty());
}

TEST(JobUsers, CommandsRunThroughSetpriv) {
    TempDir root;
    JobUsers users("2000", "3000", "4");
    ScopedEnv runner_root("WORLD_RUNNER_ROOT", root.path().string());
    EXPECT_EQ(job_uids(), (UidRange{2000, 2004}));
    EXPECT_EQ(job_user(), (JobUser{2000, 3000}));

    auto c = job_command({}, "git");
    EXPECT_EQ(c.program, "setpriv");
    EXPECT_EQ(c.args, (std::vector<std::string>{"--reuid=2000", "--regid=3000", "--clear-groups", "--inh-caps=-all",
                                                "--ambient-caps=-all", "--", "git", "-c", "core.hooksPath=/dev/null",
                                                "-c", "core.fsmonitor=false", "-c", "protocol.ext.allow=never"}));
    EXPECT_EQ(c.umask, 007);
    EXPECT_EQ(c.get_env("GIT_CONFIG_KEY_0"), "safe.directory");
    EXPECT_EQ(c.get_env("GIT_CONFIG_VALUE_1"), "!gh auth git-credential");
    EXPECT_EQ(c.get_env("HOME"), std::nullopt) << "outside a job there is no slot folder";

    // A workspace command gets a bare environment with the runner's PATH and git identity.
    ScopedEnv author("GIT_AUTHOR_NAME", "Runner"), secret("RUNNER_SECRET", "x");
    auto w = workspace_std_command({}, "gh", root.path(), {{"extra.key", "v"}});
    EXPECT_TRUE(w.env_cleared());
    EXPECT_EQ(w.get_env("HOME"), "/nonexistent");
    EXPECT_EQ(w.get_env("GIT_AUTHOR_NAME"), "Runner");
    EXPECT_EQ(w.get_env("GIT_CONFIG_GLOBAL"), "/dev/null");
    EXPECT_EQ(w.get_env("RUNNER_SECRET"), std::nullopt);
    EXPECT_EQ(w.get_env("GIT_CONFIG_COUNT"), "11");
    EXPECT_EQ(w.get_env("GIT_CONFIG_KEY_10"), "extra.key");
    EXPECT_EQ(w.folder, root.path().string());
}

TEST(JobUsersAsRoot, HandOverTouchesOnlyWhatTheRunnerOrAJobUserOwns) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    JobUsers users("2000", "2000", "3");
    TempDir state;
    auto login = state.write("auth.json", "{}"), settings = state.write("settings.json", "{}");
    auto stranger = state.write("stranger.json", "{}");
    ASSERT_EQ(::chown(stranger.c_str(), 4242, 4242), 0);
    auto sub = state / "projects";
    std::filesystem::create_directories(sub / "deeper");
    ASSERT_EQ(::chown(sub.c_str(), 2001, 2000), 0);
    ASSERT_EQ(::chown((sub / "deeper").c_str(), 2001, 2000), 0);

    hand_over(state.path(), 0, 2002, 2000);
    EXPECT_EQ(stat_of(login).st_uid, 2002u);
    EXPECT_EQ(stat_of(login).st_mode & 07777, 0600u);
    EXPECT_EQ(stat_of(settings).st_uid, 0u) << "settings.json stays the runner's";
    EXPECT_EQ(stat_of(stranger).st_uid, 4242u);
    EXPECT_EQ(stat_of(sub).st_uid, 2001u) << "depth 0 neither changes nor enters sub-folders";

    hand_over(state.path(), 2, 2002, 2000);
    EXPECT_EQ(stat_of(sub).st_uid, 2002u);
    EXPECT_EQ(stat_of(sub).st_mode & 07777, 0700u);
    EXPECT_EQ(stat_of(sub / "deeper").st_uid, 2002u) << "one level further";
}

// The whole lease: a uid from the pool, its slot folder, the CLI state handed over, and a child
// that runs as that user.
TEST(JobUsersAsRoot, LeaseRunsTheChildAsTheJobUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change users";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv";
    TempDir root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0711), 0);
    std::filesystem::create_directories(root / "tmp");
    ASSERT_EQ(::chmod((root / "tmp").c_str(), 0711), 0);
    auto claude_dir = root / "claude";
    std::filesystem::create_directories(claude_dir);
    auto login = root.write("claude/.credentials.json", "{\"token\":\"x\"}");
    auto settings = root.write("claude/settings.json", "{}");
    // A copy the job user can run.
    auto recorder = root / "recorder.sh";
    std::filesystem::copy_file(testing::fixture("recorder.sh"), recorder);
    ASSERT_EQ(::chmod(recorder.c_str(), 0755), 0);

    JobUsers users("2000", "2000", "3");
    ScopedEnv runner_root("WORLD_RUNNER_ROOT", root.path().string()), claude("CLAUDE_CONFIG_DIR", claude_dir.string()),
        codex("CODEX_HOME", std::nullopt), cursor("CURSOR_CONFIG_DIR", std::nullopt);
    auto range = job_uids().value();
    JobUid::fill(range.first, range.end);

    auto first = testing::run_task(JobUid::take()).value();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->uid(), 2002u);
    EXPECT_EQ(first->gid(), 2000u);
    EXPECT_EQ(JobUid::free(), 2u);

    JobContext job;
    job.uid = *first;
    auto command = job_command(job, recorder.string());
    ASSERT_TRUE(configure_child_environment(job, command, {}));
    auto seen = testing::record(command);
    EXPECT_EQ(seen.fact("uid"), "2002");
    EXPECT_EQ(seen.fact("gid"), "2000");
    EXPECT_EQ(seen.fact("groups"), "") << "no supplementary groups";
    EXPECT_EQ(seen.fact("umask"), "0007");
    auto slot = root / "tmp/2002";
    EXPECT_EQ(seen.env["HOME"], slot.string());
    EXPECT_EQ(seen.env["TMPDIR"], slot.string());
    EXPECT_EQ(stat_of(slot).st_uid, 2002u);
    EXPECT_EQ(stat_of(slot).st_mode & 07777, 0700u);

    EXPECT_EQ(stat_of(login).st_uid, 2002u);
    EXPECT_EQ(stat_of(login).st_mode & 07777, 0600u);
    EXPECT_EQ(stat_of(settings).st_uid, 0u);

    // The uid returned last is the next one leased; an empty pool leases nothing.
    job.uid.reset();
    first.reset();
    auto again = testing::run_task(JobUid::take()).value();
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value().uid(), 2002u);
    auto second = testing::run_task(JobUid::take()).value();
    auto third = testing::run_task(JobUid::take()).value();
    EXPECT_EQ(JobUid::free(), 0u);
    EXPECT_EQ(testing::run_task(JobUid::take()).value(), std::nullopt);
    again.reset();
    second.reset();
    third.reset();
    EXPECT_EQ(JobUid::free(), 3u);
}

}  // namespace
}  // namespace nubo::cli
