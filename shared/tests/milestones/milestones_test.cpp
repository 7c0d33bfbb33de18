// Milestones over a real database: positions, changes, completion from reports, the prompt block
// and arming merge milestones.
#include "shared/src/milestones/milestones.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/milestones/merge_checks.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

namespace nubo::milestones {
namespace {

using nubo::testing::run_task;

class Milestones : public ::testing::Test {
protected:
    Milestones() : conninfo_(nubo::testing::fresh_database()), c_(nubo::testing::open_conn(conninfo_)),
                   store_(nubo::testing::open_pool(conninfo_)), make_(c_), quest_(make_.quest(make_.person())) {}

    std::vector<Milestone> add(const std::vector<NewMilestone>& items) {
        return MilestoneStore::add(c_, quest_, items).value();
    }
    std::string states() {
        std::string out;
        auto listed = run_task(store_.for_task(quest_)).value();
        for (const auto& m : listed)
            out += std::to_string(m.position) + ":" + m.status + " ";
        return out;
    }

    std::string conninfo_;
    core::db::Conn c_;
    MilestoneStore store_;
    nubo::testing::Factory make_;
    Uuid quest_;
};

TEST_F(Milestones, PositionsPerKindAndRefusals) {
    auto merges = add({{"a", "merge"}, {"b", "merge"}, {"c", "merge"}});
    ASSERT_EQ(merges.size(), 3U);
    EXPECT_EQ(merges[0].position, 1000);
    EXPECT_EQ(merges[1].position, 2001);
    EXPECT_EQ(merges[2].position, 3002);
    auto work = add({{"   "}, {"Write docs"}, {std::string(250, 'x')}});
    ASSERT_EQ(work.size(), 2U);
    EXPECT_EQ(work[0].position, 0);
    EXPECT_EQ(work[1].title.size(), kTitleChars);

    auto refused = MilestoneStore::add(c_, quest_, {{"kept"}, {"lost", "Merge"}});
    EXPECT_EQ(refused.error().message(), "unknown milestone kind Merge");
    EXPECT_EQ(states(), "0:pending 1:pending 2:pending 1000:pending 2001:pending 3002:pending ");

    auto bad = run_task(store_.update(work[0].id, std::nullopt, "active"));
    EXPECT_EQ(bad.error().message(), "milestones can only be set to pending, done or skipped");
    auto long_title = std::string(250, 'y');
    auto renamed = run_task(store_.update(work[1].id, "  " + long_title + "  ", "done")).value();
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, long_title);
    EXPECT_TRUE(renamed->done_at);
    auto skipped = run_task(store_.update(work[1].id, "   ", "skipped")).value();
    EXPECT_EQ(skipped->title, long_title);
    EXPECT_FALSE(skipped->done_at);
    EXPECT_FALSE(run_task(store_.update(core::new_uuid(), std::nullopt, std::nullopt)).value());

    auto text = core::json::to_text(work[0]);
    EXPECT_TRUE(text.starts_with("{\"id\":")) << text;
    EXPECT_NE(text.find("\"detail\":null,\"data\":{},\"next_check_at\":null"), std::string::npos) << text;
}

TEST_F(Milestones, ReportsMarkWorkDoneByNumberOrTitle) {
    add({{"Read the brief"}, {"Build it"}, {"Parse the input"}, {"Ship"}, {"Review", "merge"}});
    ASSERT_TRUE(c_.exec("UPDATE task_milestones SET status = 'skipped' WHERE task_id = $1 AND position = 3", quest_));
    ASSERT_TRUE(complete_work_in(c_, quest_, {2}, {"  Parse THE input ", "   "}, false));
    EXPECT_EQ(states(), "0:pending 1:done 2:done 3:skipped 1000:pending ");
    ASSERT_TRUE(complete_work_in(c_, quest_, {}, {}, true));
    EXPECT_EQ(states(), "0:done 1:done 2:done 3:skipped 1000:pending ");
}

TEST(MilestonePrompt, WorkLinesAndTheMergeSentence) {
    auto m = [](std::int32_t position, std::string title, std::string kind, std::string status) {
        return Milestone{.position = position, .title = title, .kind = kind, .status = status};
    };
    EXPECT_EQ(prompt_block({m(1000, "PR", "merge", "skipped")}), "");
    EXPECT_EQ(prompt_block({m(1000, "PR", "merge", "active")}),
              "Milestones for this quest:\nAfter you report done, Nubo pushes your quest branch; it does not open a "
              "PR. Once a PR for that branch is in your report, Nubo watches it until it merges, and review feedback on "
              "it comes back to this session as a follow-up.");
    EXPECT_EQ(prompt_block({m(0, "Parse the input", "work", "done"), m(1, "Test", "work", "pending")}),
              "Milestones for this quest:\n1. [x] Parse the input\n2. [ ] Test\nWork through them in order. In your "
              "report block add \"milestones_done\": [numbers] for every milestone you finished.");
}

TEST(MergeChecks, IntervalSetting) {
    struct Case {
        std::optional<std::string> value;
        std::int64_t secs;
    };
    const Case cases[] = {{std::nullopt, 1800}, {"59", 1800}, {"", 1800}, {" 120", 1800}, {"abc", 1800},
                          {"60", 60},           {"+90", 90},  {"86400", 86400}};
    for (const auto& c : cases) {
        nubo::testing::ScopedEnv env("WORLD_MERGE_CHECK_SECS", c.value);
        EXPECT_EQ(check_every_secs(), c.secs) << c.value.value_or("(unset)");
    }
}

TEST(MergeChecks, PullRequestObservations) {
    using nlohmann::json;
    const std::string url = "https://github.com/acme/tool/pull/5";
    const std::string other = "https://github.com/acme/tool/pull/6";
    auto pr = *git_names::TrackedPr::parse(url);
    struct Case {
        json data;
        std::optional<double> time;
    };
    const Case cases[] = {
        {{{"closed_pr_url", url}, {"closed_at", 100}}, 100.0},
        {{{"closed_pr_url", "https://github.com/ACME/Tool/pull/5"}, {"closed_at", 100}}, 100.0},
        {{{"recheck_after", 50}}, 50.0},
        {{{"recheck_pr_url", other}, {"recheck_after", 200}, {"closed_pr_url", url}, {"closed_at", 100}}, 100.0},
        {{{"recheck_after", 300}, {"closed_pr_url", url}, {"closed_at", 100}}, 300.0},
        {{{"closed_pr_url", url}, {"closed_at", "100"}}, std::nullopt},
        {{{"closed_pr_url", other}, {"closed_at", 100}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pr_observation_time(c.data, pr), c.time) << c.data;

    json data = {{"closed_pr_url", url}, {"closed_at", 100.25}};
    auto at = [](std::int64_t micros) { return Timestamp(std::chrono::microseconds(micros)); };
    EXPECT_EQ(pr_observation_order(data, pr, at(100'000'000)), false) << "stale";
    EXPECT_EQ(pr_observation_order(data, pr, at(100'250'000)), true) << "a tie";
    EXPECT_EQ(pr_observation_order(data, pr, at(100'250'001)), std::nullopt) << "newer";
    EXPECT_EQ(pr_observation_order(json::object(), pr, at(1)), std::nullopt);
}

TEST_F(Milestones, ArmingFollowsThePullRequest) {
    add({{"Merged", "merge"}});
    auto arm = [&] { return run_task(store_.arm_merge(quest_)).value(); };
    auto detail = [&] {
        return c_.query_scalar<std::string>(
                     "SELECT status || '/' || detail || '/' || (next_check_at IS NOT NULL)::text FROM task_milestones "
                     "WHERE task_id = $1",
                     quest_)
            .value();
    };
    EXPECT_FALSE(arm());
    EXPECT_EQ(detail(), "skipped/No pull request was opened/false");
    ASSERT_TRUE(c_.exec("UPDATE agent_tasks SET pr_url = 'https://github.com/a/b/pull/1' WHERE id = $1", quest_));
    EXPECT_TRUE(arm());
    EXPECT_EQ(detail(), "active/Waiting for review/true");
    // An earlier due check is kept.
    ASSERT_TRUE(c_.exec("UPDATE task_milestones SET next_check_at = NOW() + interval '5 minutes' WHERE task_id = $1",
                        quest_));
    EXPECT_TRUE(arm());
    EXPECT_TRUE(c_.query_scalar<bool>("SELECT next_check_at < NOW() + interval '6 minutes' FROM task_milestones "
                                      "WHERE task_id = $1",
                                      quest_)
                    .value());
    ASSERT_TRUE(c_.exec("UPDATE agent_tasks SET merged_pr_url = 'https://github.com/A/B/pull/1' WHERE id = $1", quest_));
    EXPECT_FALSE(arm());
}

}  // namespace
}  // namespace nubo::milestones
