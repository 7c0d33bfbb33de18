// The shared dependency cache: a quest's build output becomes the seed of its repository and
// agent at most once a day, trimmed to what dependencies built, and later quests start from it.
#include "agent/src/remote_runner/build_cache/build_cache.hpp"

#include "agent/src/cli/private_paths.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace nubo::remote_runner::build_cache {
namespace {

const Uuid kAgent = core::parse_uuid("77777777-0000-4000-8000-777777777777").value();
const Uuid kOther = core::parse_uuid("88888888-0000-4000-8000-888888888888").value();

struct Quests {
    testing::TempDir root;
    testing::TempDir temp;
    testing::ScopedEnv no_job_user{"WORLD_RUNNER_JOB_UID", std::nullopt};
    testing::ScopedEnv private_temp{"NUBO_PRIVATE_TEMP_ROOT", temp.path().string()};
    cli::JobContext job;

    fs::path quest_folder(const Uuid& quest) const { return root.path() / "workspaces" / "tasks" / core::to_string(quest); }
    // A build folder as cargo leaves it: dependencies, the quest's own incremental state and program.
    fs::path build(const Uuid& quest) const {
        auto target = temp.path() / cli::quest_temp_name(quest) / "cargo-target";
        fs::create_directories(target / "debug" / "deps");
        fs::create_directories(target / "debug" / "incremental" / "q-1");
        std::ofstream(target / "debug" / "deps" / "libdep.rlib") << "dep";
        std::ofstream(target / "debug" / "quest-program") << "prog";
        return target;
    }
};

TEST(BuildCache, AQuestBuildBecomesTheSeedOfItsRepositoryAndAgentOnceADay) {
    Quests q;
    auto quest = core::new_uuid();
    auto build = q.build(quest);
    testing::run_task(keep_seed(q.job, q.root.path(), "acme/app", kAgent, q.quest_folder(quest)));

    auto seed = seed_dir(q.root.path(), "acme/app", kAgent);
    EXPECT_TRUE(fs::exists(seed / ".nubo-seed"));
    EXPECT_TRUE(fs::exists(seed / "debug" / "deps" / "libdep.rlib"));
    EXPECT_FALSE(fs::exists(seed / "debug" / "incremental"));
    EXPECT_FALSE(fs::exists(seed / "debug" / "quest-program"));
    EXPECT_FALSE(fs::exists(seed_dir(q.root.path(), "acme/app", kOther)));
    EXPECT_NE(seed_dir(q.root.path(), "acme/app", kAgent), seed_dir(q.root.path(), "acme_app", kAgent));

    std::ofstream(build / "debug" / "deps" / "libnew.rlib") << "new";
    testing::run_task(keep_seed(q.job, q.root.path(), "acme/app", kAgent, q.quest_folder(quest)));
    EXPECT_FALSE(fs::exists(seed / "debug" / "deps" / "libnew.rlib"));

    // A later quest of the same repository and agent starts from the seed.
    auto next = core::new_uuid();
    auto workspace = q.quest_folder(next);
    fs::create_directories(workspace);
    testing::run_task(seed_quest(q.job, q.root.path(), "acme/app", kAgent, workspace));
    EXPECT_TRUE(fs::exists(q.temp.path() / cli::quest_temp_name(next) / "cargo-target" / "debug" / "deps" / "libdep.rlib"));
    // Another agent's quest does not.
    auto foreign = core::new_uuid();
    fs::create_directories(q.quest_folder(foreign));
    testing::run_task(seed_quest(q.job, q.root.path(), "acme/app", kOther, q.quest_folder(foreign)));
    EXPECT_FALSE(fs::exists(q.temp.path() / cli::quest_temp_name(foreign) / "cargo-target"));
}

TEST(BuildCache, NothingIsCopiedWithoutBuildsOrWhileTheFolderIsInUse) {
    Quests q;
    auto quest = core::new_uuid();
    fs::create_directories(q.temp.path() / cli::quest_temp_name(quest) / "cargo-target" / "debug");
    testing::run_task(keep_seed(q.job, q.root.path(), "acme/app", kAgent, q.quest_folder(quest)));
    EXPECT_FALSE(fs::exists(seed_dir(q.root.path(), "acme/app", kAgent)));

    auto build = q.build(quest);
    EXPECT_TRUE(in_use("  12 cargo build --target-dir " + build.string() + "\n", build));
    EXPECT_TRUE(in_use("12 rustc " + (build / "debug").string(), build));
    EXPECT_FALSE(in_use("12 cargo build --target-dir " + build.string() + "-other", build));
}

}  // namespace
}  // namespace nubo::remote_runner::build_cache
