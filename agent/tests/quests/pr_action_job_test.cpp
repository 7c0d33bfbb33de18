// The job of a scheduled pull-request action against a real database: the schedule and quest it
// needs, the facts the device checks, and the trigger that no longer holds.
#include "agent/src/world/quests/pr_action_job.hpp"

#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::quests {
namespace {

using nlohmann::json;
using nubo::testing::record_test::ok;

class PrActionJob : public nubo::testing::record_test::RecordTest {
protected:
    PrActionJob() {
        owner_ = user("Olga");
        agent_ = agent(owner_, "Ada");
        quest_ = make_.quest(owner_, {.title = "Fix login", .agent = agent_});
        exec("UPDATE agent_tasks SET repo = 'acme/app', pr_url = 'https://github.com/acme/app/pull/12', "
             "status = 'cancelled' WHERE id = $1",
             quest_);
        auto session = make_.session(agent_, {.role = "action", .quest = quest_});
        run_ = make_.run(session, agent_, {.kind = "action", .quest = quest_});
    }
    void schedule(const json& action) {
        exec("INSERT INTO schedules (user_id, agent_id, name, prompt, kind, task_id, action, on_event, fired, run_id) "
             "VALUES ($1, $2, 'merge', '', 'action', $3, $4, 'task.merged', '{\"type\": \"task.cancelled\"}', $5)",
             owner_, agent_, quest_, action, run_);
    }

    Uuid owner_, agent_, quest_, run_;
};

TEST_F(PrActionJob, AMissingOrUnreadableActionIsNoJob) {
    auto missing = pr_action_job_in(db_, run_);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().what(), "the scheduled action was deleted before it ran");

    schedule(json{{"kind", "merge"}, {"repo", "acme/app"}});
    auto unreadable = pr_action_job_in(db_, run_);
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().what().find("number"), std::string::npos) << unreadable.error().what();
}

TEST_F(PrActionJob, TheJobCarriesTheQuestsFactsAndWhyItsTriggerNoLongerHolds) {
    exec("INSERT INTO world_rules (user_id, scope, body, github_repos) VALUES ($1, 'allow', 'merge when green', "
         "ARRAY['ACME/App'])",
         owner_);
    schedule(json{{"kind", "merge"}, {"repo", "acme/app"}, {"number", 12}, {"sha", std::string(40, 'a')}});
    auto job = ok(pr_action_job_in(db_, run_));
    EXPECT_EQ(job.spec.number, 12);
    EXPECT_EQ(job.trigger_problem, "the quest was cancelled");
    EXPECT_TRUE(job.facts.granted) << "the repository is granted in any letter case";
    EXPECT_TRUE(job.facts.quest_cancelled);
    EXPECT_EQ(job.facts.quest_pr, 12);
    EXPECT_EQ(job.facts.quest_repo, "acme/app");
    EXPECT_EQ(job.facts.review, pr_actions::Review::missing);
}

}  // namespace
}  // namespace nubo::quests
