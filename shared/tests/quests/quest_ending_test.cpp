// What closing, editing and settling a quest does over a real database: the clean-up of its work,
// the edit's status consequences and hand-off, pull-request settling with its guards against
// repeated and stale reports, and the posts that put a quest into the agent's conversation.
#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/failing_inserts.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/quests/pr_settling.hpp"
#include "shared/src/quests/quest_closure.hpp"
#include "shared/src/quests/quest_edit.hpp"
#include "shared/src/quests/quest_posts.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::quests {
namespace {

using nlohmann::json;
using nubo::testing::run_task;

constexpr std::string_view kPr = "https://github.com/acme/tool/pull/5";

class QuestEnding : public nubo::testing::OwnedAgentTest {
protected:
    Uuid request_card(const Uuid& quest) {
        return c_.query_scalar<Uuid>("INSERT INTO agent_messages (agent_id, author_kind, body, meta) VALUES ($1, "
                                     "'agent', 'q', jsonb_build_object('clarify_request', "
                                     "jsonb_build_object('task_id', $2::text))) RETURNING id",
                                     agent_, quest)
            .value();
    }
    Uuid milestone(const Uuid& quest, const std::string& kind, const std::string& status, const json& data = json::object()) {
        return c_.query_scalar<Uuid>("INSERT INTO task_milestones (task_id, title, kind, status, data) "
                                     "VALUES ($1, 'm', $2, $3, $4) RETURNING id",
                                     quest, kind, status, data)
            .value();
    }
};

TEST_F(QuestEnding, CleanUpStopsTheQuestsWorkOnly) {
    auto quest = make_.quest(owner_, {.agent = agent_, .status = "in_progress"});
    auto task = make_.session(agent_, {.role = "task", .quest = quest});
    auto review = make_.session(agent_, {.role = "review", .quest = quest});
    auto aside = make_.session(agent_, {.role = "aside", .quest = quest});
    auto publish = make_.run(task, agent_, {.kind = "publish", .quest = quest});
    auto turn = make_.run(task, agent_, {.kind = "turn", .quest = quest});
    auto running = make_.run(review, agent_, {.kind = "review", .status = "running"});
    auto active = milestone(quest, "work", "active");
    auto done = milestone(quest, "work", "done");
    auto notice = c_.query_scalar<std::int64_t>("INSERT INTO agent_inbox (agent_id, kind, payload) VALUES ($1, "
                                                "'task.assigned', jsonb_build_object('task_id', $2::text)) RETURNING id",
                                                agent_, quest)
                      .value();

    auto cleanup = c_.transaction([&](core::db::Tx& tx) { return clean_up_task_in(tx, "Quest cancelled by Bo", quest); });
    ASSERT_TRUE(cleanup) << cleanup.error().what();
    EXPECT_EQ(cleanup->cancelled_runs, 1u);
    EXPECT_EQ(cleanup->runs_to_stop, std::vector<Uuid>{running});
    EXPECT_EQ(cleanup->archived_sessions, 2u);
    auto run = [&](const Uuid& id) {
        return text("SELECT status || '/' || COALESCE(error, '-') FROM session_runs WHERE id = $1", id);
    };
    EXPECT_EQ(run(publish), "cancelled/Quest cancelled by Bo");
    EXPECT_EQ(run(turn), "queued/-");
    auto session = [&](const Uuid& id) { return text("SELECT status FROM agent_sessions WHERE id = $1", id); };
    EXPECT_EQ(session(review), "archived");
    EXPECT_EQ(session(aside), "active");
    auto stone = [&](const Uuid& id) {
        return text("SELECT status || '/' || COALESCE(detail, '-') FROM task_milestones WHERE id = $1", id);
    };
    EXPECT_EQ(stone(active), "skipped/Quest closed");
    EXPECT_EQ(stone(done), "done/-");
    EXPECT_EQ(text("SELECT status FROM agent_inbox WHERE id = $1", notice), "done");
    EXPECT_EQ(text("SELECT status FROM agent_tasks WHERE id = $1", quest), "in_progress") << "the quest row is the caller's";
}

TEST_F(QuestEnding, EditsReleaseTheFormerAgentAndReopenByReassignment) {
    auto other = make_.agent({.owner = owner_});
    auto quest = make_.quest(owner_, {.agent = agent_, .status = "done"});
    auto session = make_.session(agent_, {.role = "task", .quest = quest});
    auto queued = make_.run(session, agent_, {.kind = "followup", .quest = quest});
    auto running = make_.run(session, agent_, {.kind = "task", .status = "running", .quest = quest});
    auto context = c_.query_scalar<Uuid>("INSERT INTO agent_messages (agent_id, author_kind, body, meta) VALUES ($1, "
                                         "'agent', 'q', jsonb_build_object('clarify_request', "
                                         "jsonb_build_object('context_task_id', $2::text))) RETURNING id",
                                         agent_, quest)
                       .value();

    QuestEdit edit{quest, owner_, "Bo", std::nullopt, AssignAgent{other}};
    auto edited = run_task(edit_quest(store_, edit));
    ASSERT_TRUE(edited) << edited.error().what();
    EXPECT_EQ(edited->status, "todo");
    EXPECT_EQ(edited->runs_to_stop, std::vector<Uuid>{running}) << "listed once though both release and halt find it";
    EXPECT_EQ(text("SELECT status || '/' || assigned_agent_id::text FROM agent_tasks WHERE id = $1", quest),
              "todo/" + core::to_string(other));
    EXPECT_EQ(text("SELECT status || '/' || error FROM session_runs WHERE id = $1", queued),
              "cancelled/Quest handed off by Bo");
    EXPECT_EQ(text("SELECT status FROM agent_sessions WHERE id = $1", session), "archived");
    EXPECT_EQ(text("SELECT body FROM agent_messages WHERE meta->>'answers' = $1::text", context),
              "Quest moved to todo by Bo");
    auto event = c_.query_scalar<json>("SELECT payload FROM world_events WHERE type = 'task.updated'").value();
    EXPECT_EQ(event["from_status"], "done");
    EXPECT_EQ(event["status"], "todo");
    EXPECT_EQ(event["from_agent_id"], core::to_string(agent_));
    EXPECT_EQ(event["stopping_runs"], 1);

    // The same agent again, without a status: it stays, and only the event is appended.
    QuestEdit again{quest, owner_, "Bo", std::nullopt, AssignAgent{other}};
    EXPECT_EQ(run_task(edit_quest(store_, again))->status, "todo");
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE type = 'task.updated'"), 2);

    QuestEdit bad{quest, owner_, "Bo", "paused", KeepAssignee{}};
    EXPECT_FALSE(run_task(edit_quest(store_, bad)));
    EXPECT_EQ(text("SELECT status FROM agent_tasks WHERE id = $1", quest), "todo");
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE type = 'task.updated'"), 2);
    QuestEdit missing{core::new_uuid(), owner_, "Bo", "done", KeepAssignee{}};
    EXPECT_EQ(run_task(edit_quest(store_, missing)).error().message(), "task not found");
}

TEST_F(QuestEnding, EditStatusConsequences) {
    struct Case {
        std::string to;
        bool request_settled;
        bool run_cancelled;
    };
    for (const auto& c : std::vector<Case>{{"in_progress", false, false}, {"review", true, false}, {"todo", true, true},
                                           {"cancelled", true, true}}) {
        auto quest = make_.quest(owner_, {.agent = agent_, .status = "planning"});
        auto session = make_.session(agent_, {.role = "task", .quest = quest});
        auto run = make_.run(session, agent_, {.kind = "task", .quest = quest});
        auto card = request_card(quest);
        auto continuation = c_.query_scalar<std::int64_t>(
                                  "INSERT INTO agent_inbox (agent_id, kind, payload) VALUES ($1, 'task.assigned', "
                                  "jsonb_build_object('task_id', $2::text, 'clarification_continuation', 'x')) RETURNING id",
                                  agent_, quest)
                                  .value();
        QuestEdit edit{quest, owner_, "Bo", c.to, KeepAssignee{}};
        ASSERT_TRUE(run_task(edit_quest(store_, edit))) << c.to;
        EXPECT_EQ(count("SELECT count(*) FROM agent_messages WHERE meta->>'answers' = $1::text", card) == 1,
                  c.request_settled)
            << c.to;
        EXPECT_EQ(text("SELECT status FROM session_runs WHERE id = $1", run) == "cancelled", c.run_cancelled) << c.to;
        EXPECT_EQ(text("SELECT status FROM agent_inbox WHERE id = $1", continuation), "done") << c.to;
    }
}

TEST_F(QuestEnding, MergingTheLastPartClosesTheParentOnce) {
    auto parent = make_.quest(owner_, {.agent = agent_, .status = "in_progress"});
    auto first = make_.quest(owner_, {.agent = agent_, .status = "in_progress"});
    auto last = make_.quest(owner_, {.agent = agent_, .status = "review"});
    exec("UPDATE agent_tasks SET parent_task_id = $1 WHERE id IN ($2, $3)", parent, first, last);
    exec("UPDATE agent_tasks SET status = 'done' WHERE id = $1", first);
    exec("UPDATE agent_tasks SET pr_url = $2 WHERE id = $1", last, std::string(kPr));
    auto card = request_card(parent);
    auto merge = milestone(last, "merge", "active");

    EXPECT_FALSE(run_task(settle_pr(store_, last, "https://example.com/acme/tool/pull/5", true)).value());
    EXPECT_FALSE(run_task(settle_pr(store_, last, "https://github.com/acme/tool/pull/6", true)).value());
    EXPECT_TRUE(run_task(settle_pr(store_, last, "https://github.com/ACME/tool/pull/5", true)).value());
    EXPECT_EQ(text("SELECT status || '/' || merged_pr_url FROM agent_tasks WHERE id = $1", last), "done/" + std::string(kPr));
    EXPECT_EQ(text("SELECT status FROM agent_tasks WHERE id = $1", parent), "done");
    EXPECT_EQ(text("SELECT status || '/' || detail FROM task_milestones WHERE id = $1", merge), "done/Merged");
    auto answer = c_.query_one("SELECT id, body, meta FROM agent_messages WHERE meta->>'answers' = $1::text", card);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get<std::string>("body"), "All quest parts finished");
    EXPECT_EQ(answer->get<json>("meta"), json({{"answers", core::to_string(card)}, {"auto", true}}));
    auto announced = c_.query_scalar<json>("SELECT payload FROM world_events WHERE type = 'message.created' AND "
                                           "payload->>'answer_card' = $1::text",
                                           card)
                         .value();
    EXPECT_EQ(announced["author"], "Nubo");
    EXPECT_EQ(announced["quiet"], true);

    EXPECT_TRUE(run_task(settle_pr(store_, last, std::string(kPr), true)).value()) << "a repeat still applies";
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE type = 'task.merged' AND task_id = $1", last), 1);
    EXPECT_EQ(count("SELECT count(*) FROM agent_inbox WHERE kind = 'task.merged'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM agent_messages WHERE body = 'The pull request was merged.'"), 1);
    EXPECT_FALSE(run_task(settle_pr(store_, last, std::string(kPr), false)).value()) << "no close after a merge";
    EXPECT_EQ(text("SELECT status FROM agent_tasks WHERE id = $1", last), "done");
}

TEST_F(QuestEnding, ClosedReportsAreGuardedByTimeAndClaim) {
    auto device = make_.device(owner_);
    exec("UPDATE world_runners SET status = 'online' WHERE id = $1", device);
    exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent_, device);
    auto quest = make_.quest(owner_, {.agent = agent_, .status = "review"});
    exec("UPDATE agent_tasks SET pr_url = $2 WHERE id = $1", quest, std::string(kPr));
    auto merge = milestone(quest, "merge", "active",
                           {{"runner_pr_claimed_at", 1700000000.5}, {"runner_pr_claimed_url", std::string(kPr)}});
    auto at = [](std::int64_t micros) { return Timestamp(std::chrono::microseconds(micros)); };
    auto report = [&](std::optional<Timestamp> observed, bool runner) {
        PrReport r;
        r.task_id = quest;
        r.pr_url = std::string(kPr);
        r.observed_at = observed;
        r.runner_check = runner;
        if (runner) r.runner_id = device;
        return run_task(settle_pr_inner(store_, r)).value();
    };
    EXPECT_FALSE(report(at(1700000000500002), true)) << "2 µs from the claim";
    EXPECT_EQ(text("SELECT status FROM agent_tasks WHERE id = $1", quest), "review");
    EXPECT_TRUE(report(at(1700000000500001), true));
    EXPECT_EQ(text("SELECT status || '/' || error_message FROM agent_tasks WHERE id = $1", quest),
              "failed/The pull request was closed without merging");
    auto data = c_.query_scalar<json>("SELECT data FROM task_milestones WHERE id = $1", merge).value();
    EXPECT_EQ(data["closed_at"], 1700000000.5) << "the claim's time replaces the reported one";
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE type = 'task.pr_closed'"), 1);

    EXPECT_FALSE(report(at(1600000000000000), false)) << "older than the recorded close";
    EXPECT_FALSE(report(std::nullopt, false)) << "untimed after a timed observation";
    EXPECT_TRUE(report(at(1700000000500000), false)) << "the same close, already recorded";
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE type = 'task.pr_closed'"), 1);

    EXPECT_TRUE(run_task(settle_pr(store_, quest, std::string(kPr), true)).value()) << "a merge after a close";
    EXPECT_EQ(text("SELECT status || '/' || COALESCE(error_message, '-') FROM agent_tasks WHERE id = $1", quest),
              "done/-");
}

TEST_F(QuestEnding, QuestPostsCommitWithTheirEvents) {
    auto quest = make_.quest(owner_, {.agent = agent_});
    auto task = make_.session(agent_, {.role = "task", .quest = quest});
    agents::WorldAgent agent;
    agent.id = agent_;
    agent.name = "Ada";
    {
        nubo::testing::FailingInserts refuse(c_, "world_events", "NEW.type = 'attention.requested'");
        EXPECT_FALSE(run_task(post_quest_ask(store_, agent, quest, task, "app", true, "Use Safari?", {"Allow", "Not now"})));
    }
    EXPECT_EQ(count("SELECT count(*) FROM agent_messages"), 0);

    auto main = make_.session(agent_);
    ASSERT_TRUE(run_task(post_quest_ask(store_, agent, quest, task, "choices", "mine", "Use Safari?", {"Allow", "Not now"})));
    auto card = c_.query_one("SELECT meta, session_id FROM agent_messages WHERE author_kind = 'agent'");
    EXPECT_EQ(card->get<json>("meta"), json({{"kind", "ask"}, {"choices", "mine"}, {"task_id", core::to_string(quest)}}));
    EXPECT_EQ(card->get<Uuid>("session_id"), main);
    EXPECT_EQ(c_.query_scalar<json>("SELECT payload->'choices' FROM world_events WHERE type = 'attention.requested'").value(),
              json({"Allow", "Not now"}));

    QuestStartedPost started{agent_, quest, task, "Ship", "  the brief \n"};
    ASSERT_TRUE(run_task(post_quest_started(store_, started)));
    EXPECT_EQ(text("SELECT body FROM agent_messages WHERE author_kind = 'system'"), "the brief");
    auto event = c_.query_scalar<json>("SELECT payload FROM world_events WHERE type = 'message.created' AND "
                                       "payload->>'quest' = 'started'")
                     .value();
    EXPECT_EQ(event["quiet"], true);
}

}  // namespace
}  // namespace nubo::quests
