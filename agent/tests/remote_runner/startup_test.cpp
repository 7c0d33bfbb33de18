// Runner mode's start-up refusals, through the real program.
#include "agent/tests/support/agent_program.hpp"

#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace nubo::remote_runner {
namespace {

TEST(RunnerStartup, RefusesBadSettingsAndALinkInTheRoot) {
    testing::TempDir dir;
    auto root = dir.path() / "root";
    auto target = dir.path() / "target";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(target);
    std::filesystem::create_directory_symlink(target, root / "workspaces");

    std::map<std::string, std::string> base = {{"WORLD_RUNNER_URL", "http://127.0.0.1:9"},
                                               {"WORLD_RUNNER_ID", "5a1c3e7b-2d4f-4a6b-8c9d-0e1f2a3b4c5d"},
                                               {"WORLD_RUNNER_TOKEN", "tok"},
                                               {"WORLD_RUNNER_ROOT", (dir.path() / "fresh").string()},
                                               {"HOME", dir.path().string()}};
    struct Case {
        const char* name;
        std::map<std::string, std::string> change;
        std::string error;
    } cases[] = {
        {"blank token", {{"WORLD_RUNNER_TOKEN", "   "}}, "Error: WORLD_RUNNER_TOKEN is required"},
        {"id not a UUID", {{"WORLD_RUNNER_ID", "abc"}}, "Error: invalid WORLD_RUNNER_ID"},
        {"uid without gid", {{"WORLD_RUNNER_JOB_UID", "2000"}},
         "Error: WORLD_RUNNER_JOB_UID and WORLD_RUNNER_JOB_GID must be numeric ids"},
        {"uid and gid without a count", {{"WORLD_RUNNER_JOB_UID", "2000"}, {"WORLD_RUNNER_JOB_GID", "2000"}},
         "Error: WORLD_RUNNER_JOB_UIDS must be the number of job uids"},
        {"workspaces is a link", {{"WORLD_RUNNER_ROOT", root.string()}}, "Error: runner path contains a symlink"},
    };
    for (const auto& c : cases) {
        auto env = base;
        for (const auto& [k, v] : c.change) env[k] = v;
        auto ran = testing::run_agent({"runner"}, env);
        EXPECT_EQ(ran.status, 1) << c.name << ": " << ran.err;
        EXPECT_TRUE(ran.err.starts_with(c.error)) << c.name << ": " << ran.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(target));
}

}  // namespace
}  // namespace nubo::remote_runner
