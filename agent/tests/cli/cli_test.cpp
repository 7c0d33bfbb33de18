// The job user setting and the agent program's own path for generated commands.
#include "agent/src/cli/job_user.hpp"
#include "agent/src/cli/launcher.hpp"
#include "agent/src/host/model_catalog.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace nubo::cli {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(JobUser, NeedsBothIdsAsUnsigned32BitNumbers) {
    struct Case {
        std::optional<std::string> uid, gid;
        std::optional<JobUser> want;
    } cases[] = {
        {"2000", "+3000", JobUser{2000, 3000}},
        {"2000", std::nullopt, std::nullopt},
        {"4294967296", "1", std::nullopt},
        {" 2000", "1", std::nullopt},
        {"-1", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv uid("WORLD_RUNNER_JOB_UID", c.uid), gid("WORLD_RUNNER_JOB_GID", c.gid);
        EXPECT_EQ(job_user(), c.want) << c.uid.value_or("unset");
    }
}

TEST(Launcher, ShellWordsAndShortRunnerFolders) {
    EXPECT_EQ(shell_word("/opt/nubo-1.2/bin/nubo_agent+x"), "/opt/nubo-1.2/bin/nubo_agent+x");
    EXPECT_EQ(shell_word("/Applications/Nubo App/agent"), std::nullopt);
    EXPECT_EQ(shell_word("/tmp/$(id)"), std::nullopt);

    TempDir base;
    auto folder = short_runner_dir(base.path(), "/some/long path");
    ASSERT_TRUE(folder) << folder.error().what();
    EXPECT_EQ(folder->parent_path(), base.path());
    EXPECT_EQ(folder->filename().string().size(), 17u);  // nubo- and 12 hex digits
    EXPECT_EQ(short_runner_dir(base.path(), "/some/long path").value(), *folder);
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0711u);

    // Something else in its place is refused.
    auto other = short_runner_dir(base.path(), "other");
    std::filesystem::remove(*other);
    base.write(other->filename().string(), "a file");
    EXPECT_FALSE(short_runner_dir(base.path(), "other"));

    auto self = launcher_exe();
    ASSERT_TRUE(self);
    EXPECT_TRUE(std::filesystem::equivalent(*self, "/proc/self/exe"));
}

TEST(CommandExists, LooksForARegularFileOnPath) {
    TempDir a, b;
    b.write("tool", "");
    std::filesystem::create_directories(a / "dir-tool");
    std::filesystem::create_symlink(a / "gone", a / "dangling");
    ScopedEnv path("PATH", a.path().string() + ":" + b.path().string());
    EXPECT_TRUE(model_catalog::command_exists("tool"));
    EXPECT_FALSE(model_catalog::command_exists("dir-tool"));
    EXPECT_FALSE(model_catalog::command_exists("dangling"));
    ScopedEnv unset("PATH", std::nullopt);
    EXPECT_FALSE(model_catalog::command_exists("tool"));
}

}  // namespace
}  // namespace nubo::cli
