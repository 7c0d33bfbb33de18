// The small rules of a job's preparation: the skills block sent once per session, the compose
// project name of a workspace, the shared folder a direct job works in, and the summary of a
// quest's work.
#include "agent/src/remote_runner/job_environment.hpp"
#include "agent/src/remote_runner/job_work.hpp"
#include "agent/src/remote_runner/shared_folders.hpp"
#include "agent/src/remote_runner/skills.hpp"
#include "agent/src/remote_runner/workspaces/prepare.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace nubo::remote_runner {
namespace {

namespace fs = std::filesystem;

TEST(JobPreparation, TheSkillsBlockGoesOncePerSessionAndAgainWhenItChanges) {
    context::SentContext sent;
    std::vector<fs::path> skills{"/r/skills/s/a.md", "/r/skills/s/b.md"};
    EXPECT_EQ(prompt_with_skills("Go", skills, std::nullopt, sent), "Go\n\n[skills]\n- /r/skills/s/a.md\n- /r/skills/s/b.md");
    EXPECT_EQ(prompt_with_skills("Again", skills, std::nullopt, sent), "Again");
    EXPECT_EQ(prompt_with_skills("More", {"/r/c.md"}, fs::path("/mem"), sent),
              "More\n\n[skills]\n- /r/c.md\n\n[persistent memory]\nStore durable notes in /mem.");
    EXPECT_EQ(prompt_with_skills("/compact", {"/r/d.md"}, std::nullopt, sent), "/compact");
    EXPECT_EQ(prompt_with_skills("Plain", {}, std::nullopt, sent), "Plain");
}

TEST(JobPreparation, ComposeProjectNamesAreLowerCaseWordsAndDashes) {
    EXPECT_EQ(workspaces::compose_project_name("folders/AB-12"), "world-folders-ab-12");
    EXPECT_EQ(workspaces::compose_project_name("tasks/é_x/"), "world-tasks--_x");
    EXPECT_EQ(workspaces::compose_project_name("--"), "world-");
}

TEST(JobPreparation, ADirectJobWorksInASharedFolderOutsideTheRunnerRoot) {
    testing::TempDir home;
    auto root = home.path() / "runner";
    auto project = home.path() / "project";
    fs::create_directories(root);
    fs::create_directories(project);
    fs::create_symlink(project, home.path() / "linked");
    const std::string id = "0f0e0d0c-0b0a-4908-8706-050403020100";
    std::ofstream(root / "folders.json") << R"([{"id":")" << id << R"(","path":")" << (home.path() / "linked").string()
                                         << R"(","name":"p"},{"id":"1f0e0d0c-0b0a-4908-8706-050403020100","path":")"
                                         << home.path().string() << R"(","name":"home"},{"id":"2f0e0d0c-0b0a-4908-8706-050403020100","path":"/nowhere/x","name":"gone"}])";
    EXPECT_EQ(shared_folder(root, "folders/" + id), fs::canonical(project));
    EXPECT_EQ(shared_folder(root, "folders/0F0E0D0C0B0A49088706050403020100"), fs::canonical(project));
    struct Case {
        std::string key;
        std::string error;
    };
    for (const auto& c : {Case{"folders/abc", "invalid folder session key"}, Case{"workspaces/x", "invalid folder session key"},
                          Case{"folders/3f0e0d0c-0b0a-4908-8706-050403020100",
                               "this folder is no longer shared on this Mac; add it again in the Nubo app"},
                          Case{"folders/1f0e0d0c-0b0a-4908-8706-050403020100", "the runner's own folder cannot be shared"},
                          Case{"folders/2f0e0d0c-0b0a-4908-8706-050403020100", "the folder /nowhere/x is missing on this Mac"}}) {
        auto got = shared_folder(root, c.key);
        EXPECT_EQ(got ? std::string("<ok>") : got.error().what(), c.error) << c.key;
    }
}

TEST(JobPreparation, AJobsOwnVariablesAreCheckedAndTheRunnerPassesOnlyTheNamesItHas) {
    struct Case {
        std::string name;
        bool checkpointing;
        std::string error;
    };
    for (const auto& c : {Case{"GH_TOKEN", false, "runner job attempted to grant reserved environment key GH_TOKEN"},
                          Case{"WORLD_RUNNER_TOKEN", false, "runner job attempted to grant reserved environment key WORLD_RUNNER_TOKEN"},
                          Case{"WORLD_RUNNER_X", false, "runner job attempted to grant reserved environment key WORLD_RUNNER_X"},
                          Case{"CLAUDE_CONFIG_DIR", true, "runner job attempted to override durable environment key CLAUDE_CONFIG_DIR"},
                          Case{"CLAUDE_CONFIG_DIR", false, "runner job contains invalid environment key CLAUDE_CONFIG_DIR"},
                          Case{"path", false, "runner job contains invalid environment key path"},
                          Case{"API_KEY", true, "<ok>"}}) {
        auto got = filtered_environment({{"A_FIRST", "1"}, {c.name, "t"}}, c.checkpointing);
        EXPECT_EQ(got ? std::string("<ok>") : got.error().what(), c.error) << c.name;
    }

    nubo::testing::ScopedEnv list("WORLD_RUNNER_JOB_ENV", " FOO ,,GITHUB_TOKEN,bar,MISSING_ONE");
    nubo::testing::ScopedEnv foo("FOO", "f"), token("GITHUB_TOKEN", "t"), bar("bar", "b"), missing("MISSING_ONE", std::nullopt);
    EXPECT_EQ(provided_environment(), (cli::EnvMap{{"FOO", "f"}}));
    nubo::testing::ScopedEnv no_foo("FOO", std::nullopt);
    EXPECT_TRUE(provided_environment().empty());
}

TEST(JobPreparation, TheWorkSummaryTellsCommitsAheadAndUncommittedChanges) {
    EXPECT_EQ(work_summary("main", "abc123 Add the page\n", ""), "Commits ahead of origin/main:\nabc123 Add the page");
    EXPECT_EQ(work_summary("dev", "", " a.txt | 2 +-\n\n 1 file changed\n"),
              "Uncommitted changes:\n a.txt | 2 +-\n 1 file changed");
    EXPECT_EQ(work_summary("main", "a1 x\nb2 y", " f | 1 +\n"),
              "Commits ahead of origin/main:\na1 x\nb2 y\n\nUncommitted changes:\n f | 1 +");
    EXPECT_EQ(work_summary("main", "  \n", ""), "No commits or changes yet.");
}

}  // namespace
}  // namespace nubo::remote_runner
