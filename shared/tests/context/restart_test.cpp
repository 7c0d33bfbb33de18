// Carrying failed work once into a fresh conversation, against a real database: after a run ran
// out of context, and after the back-end lost the conversation it was asked to continue.
#include "shared/src/context_budget/restart.hpp"

#include "core/tests/support/failing_inserts.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/context_budget/continuation.hpp"
#include "shared/src/conversations/memories.hpp"
#include "shared/tests/context/context_fixture.hpp"

namespace nubo::context_budget {
namespace {

using nlohmann::json;
using nubo::testing::must;
using nubo::testing::run_task;

class Restarts : public nubo::testing::ContextStore {
protected:
    // A failed run of a quest's task session that was queued at a fixed time.
    Uuid failed_quest_run(std::string kind, std::optional<Uuid> fork_from = std::nullopt) {
        auto quest = make_.quest(owner_, {.title = "Ship it", .agent = agent_});
        auto session = make_.session(agent_, {.role = "task", .quest = quest});
        exec("UPDATE agent_sessions SET cli_session_id = 'thread-9', context_tokens = 300000 WHERE id = $1", session);
        auto id = make_.run(session, agent_, {.kind = kind, .status = "failed", .quest = quest});
        exec("UPDATE session_runs SET queue_at = '2026-03-01T10:00:00Z', fork_from = $2, "
             "error = 'prompt is too long' WHERE id = $1",
             id, fork_from);
        return id;
    }
    std::optional<Uuid> recover(const Uuid& run) { return must(run_task(recover_overflow(store_, run, true))); }
    std::int64_t count(std::string_view sql) { return value<std::int64_t>(sql); }
};

TEST_F(Restarts, AnOverflowedFollowUpGoesOnOnceInAFreshSession) {
    auto failed = failed_quest_run("followup");
    EXPECT_EQ(must(run_task(recover_overflow(store_, failed, false))), std::nullopt);
    auto next = recover(failed).value();

    auto row = must(db_.query_one(
        "SELECT kind, status, retry_cause, context_path, context_note, to_char(queue_at AT TIME ZONE 'UTC', "
        "'YYYY-MM-DD HH24:MI') AS queued, prompt FROM session_runs WHERE id = $1",
        next));
    EXPECT_EQ(row.get<std::string>("kind"), "task");
    EXPECT_EQ(row.get<std::string>("status"), "queued");
    EXPECT_EQ(row.get<std::string>("retry_cause"), "context_recovery");
    EXPECT_EQ(row.get<std::string>("context_path"), "recovery");
    EXPECT_EQ(row.get<std::string>("queued"), "2026-03-01 10:00");
    EXPECT_EQ(row.get<json>("context_note")["recovers"], core::to_string(failed));
    EXPECT_TRUE(row.get<std::string>("prompt").starts_with("[context recovered]"));
    EXPECT_EQ(value<std::string>("SELECT context_note->>'recovered_by' FROM session_runs WHERE id = $1", failed),
              core::to_string(next));
    EXPECT_EQ(value<std::optional<Uuid>>("SELECT retried_as FROM session_runs WHERE id = $1", failed), next);
    EXPECT_EQ(count("SELECT count(*) FROM agent_sessions WHERE cli_session_id IS NULL AND context_tokens = 0 AND "
                    "role = 'task'"),
              1);

    auto event = must(db_.query_one("SELECT run_id, payload FROM world_events WHERE type = 'run.retrying'"));
    EXPECT_EQ(event.get<Uuid>("run_id"), next);
    auto payload = event.get<json>("payload");
    EXPECT_EQ(payload["fresh"], true);
    EXPECT_EQ(payload["cause"], "context_recovery");
    EXPECT_EQ(payload["compacting"], false);

    EXPECT_EQ(recover(failed), std::nullopt) << "a run is restarted once";
    EXPECT_EQ(recover(next), std::nullopt) << "a restart is never restarted";
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE type = 'run.retrying'"), 1);
}

TEST_F(Restarts, AFailedForkAsksForACompactionInTheSameChange) {
    auto main = main_session();
    auto failed = failed_quest_run("task", main);
    {
        nubo::testing::FailingInserts refuse(db_, "world_events", "NEW.type = 'run.retrying'");
        EXPECT_FALSE(run_task(recover_overflow(store_, failed, true)));
    }
    EXPECT_EQ(count("SELECT count(*) FROM session_runs WHERE status = 'queued'"), 0) << "no restart without its event";
    EXPECT_EQ(inbox_count("context.compact"), 0);

    auto next = recover(failed);
    ASSERT_TRUE(next);
    EXPECT_EQ(value<std::optional<Uuid>>("SELECT fork_from FROM session_runs WHERE id = $1", *next), std::nullopt);
    EXPECT_EQ(value<std::string>("SELECT payload->>'compacting' FROM world_events WHERE type = 'run.retrying'"), "true");
    EXPECT_EQ(value<std::string>("SELECT payload->>'origin' FROM agent_inbox WHERE kind = 'context.compact'"),
              "fork_failed");
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE type = 'agent.context'"), 1);
}

TEST_F(Restarts, AClosedQuestOrSessionStopsTheRestart) {
    struct Case {
        const char* kind;
        const char* quest;
        const char* session;
        bool restarted;
    };
    const Case cases[] = {
        {"task", "done", "active", false},  {"review", "done", "active", true},
        {"review", "cancelled", "active", false}, {"followup", "todo", "archived", false},
    };
    for (const auto& c : cases) {
        auto failed = failed_quest_run(c.kind);
        exec("UPDATE agent_tasks SET status = $2 WHERE id = (SELECT task_id FROM session_runs WHERE id = $1)", failed,
             std::string(c.quest));
        exec("UPDATE agent_sessions SET status = $2 WHERE id = (SELECT session_id FROM session_runs WHERE id = $1)",
             failed, std::string(c.session));
        EXPECT_EQ(recover(failed).has_value(), c.restarted) << c.kind << " " << c.quest << " " << c.session;
    }
    auto turn = make_.run(main_session(), agent_, {.kind = "turn", .status = "failed"});
    EXPECT_EQ(recover(turn), std::nullopt);
}

TEST_F(Restarts, ALostMainConversationStartsTheNextTurnFromNotes) {
    exec("UPDATE agent_profiles SET name = 'Olga' WHERE id = $1", agent_);
    auto main = main_session("thread-1");
    auto failed = make_.run(main, agent_, {.kind = "turn", .status = "failed"});
    auto fork = make_.run(make_.session(agent_, {.role = "task"}), agent_, {.kind = "task"});
    exec("UPDATE session_runs SET fork_from = $2, prompt = 'do the quest' WHERE id = $1", fork, main);
    auto fail_with = [&](std::string error) {
        exec("UPDATE session_runs SET error = $2, resumed_cli_id = 'thread-1' WHERE id = $1", failed, error);
        return must(run_task(start_over_lost_session(store_, failed)));
    };
    using Outcome = StartedOver::Outcome;

    EXPECT_EQ(fail_with("No conversation found with session ID: thread-2").outcome, Outcome::nothing);
    EXPECT_EQ(fail_with("rate limited").outcome, Outcome::nothing);
    EXPECT_EQ(value<std::string>("SELECT cli_session_id FROM agent_sessions WHERE id = $1", main), "thread-1");

    EXPECT_EQ(fail_with("No conversation found with session ID: thread-1").outcome, Outcome::reset);
    auto after = session(main);
    EXPECT_EQ(after.cli_session_id, std::nullopt);
    ASSERT_TRUE(after.summary);
    EXPECT_TRUE(after.summary->starts_with("[fresh session] You are Olga. The codex conversation you were in could not "
                                           "be found on this device, so this is a fresh codex session. Your notes and "
                                           "recent quests below are what you remember. Your recent quests:"))
        << *after.summary;
    EXPECT_EQ(value<std::optional<Uuid>>("SELECT fork_from FROM session_runs WHERE id = $1", fork), std::nullopt);
    EXPECT_TRUE(value<std::string>("SELECT prompt FROM session_runs WHERE id = $1", fork).ends_with("do the quest"));
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE type = 'agent.context'"), 1);
    EXPECT_EQ(fail_with("No conversation found with session ID: thread-1").outcome, Outcome::nothing)
        << "the conversation is already gone";
}

TEST_F(Restarts, ALostQuickChatIsLookedForInItsParent) {
    auto main = main_session("thread-1");
    auto quick = make_.session(agent_, {.role = "quick", .parent = main});
    auto failed = make_.run(quick, agent_, {.kind = "quick", .status = "failed"});
    exec("UPDATE session_runs SET error = 'session thread-1 not found', resumed_cli_id = 'thread-1', "
         "retry_cause = $2 WHERE id = $1",
         failed, std::optional<std::string>("session_lost"));
    EXPECT_EQ(must(run_task(start_over_lost_session(store_, failed))).outcome, StartedOver::Outcome::nothing)
        << "a fresh start is never started over";

    exec("UPDATE session_runs SET retry_cause = NULL WHERE id = $1", failed);
    auto done = must(run_task(start_over_lost_session(store_, failed)));
    EXPECT_EQ(done.outcome, StartedOver::Outcome::restarted);
    EXPECT_EQ(value<std::optional<std::string>>("SELECT cli_session_id FROM agent_sessions WHERE id = $1", main),
              std::nullopt);
    EXPECT_EQ(value<std::string>("SELECT retry_cause FROM session_runs WHERE id = $1", *done.run), "session_lost");
    EXPECT_EQ(value<std::string>("SELECT payload->>'failure' FROM world_events WHERE type = 'run.retrying'"),
              "session_missing");
}

TEST_F(Restarts, FreshStartsCarryTheNotesAndForksGetOneMemoryPerBackEnd) {
    exec("UPDATE agent_profiles SET name = 'Olga' WHERE id = $1", agent_);
    auto skill = value<Uuid>("INSERT INTO world_skills (name, description, body, scope, created_by) "
                             "VALUES ('olga-notes', 'n', $1, 'agent', $2) RETURNING id",
                             std::string(6001, 'x'), owner_);
    exec("INSERT INTO agent_skills (agent_id, skill_id) VALUES ($1, $2)", agent_, skill);
    auto memory = must(conversations::fresh_start_memory_in(db_, profile(), "Lead."));
    EXPECT_EQ(memory, "Lead. Your recent quests:\n\nYour notes:\n" + std::string(6000, 'x') + "\n[notes shortened]");

    auto main = main_session();
    for (const char* backend : {"claude", "claude", "codex"}) {
        auto task = make_.session(agent_, {.role = "task"});
        exec("UPDATE agent_sessions SET backend = $2 WHERE id = $1", task, std::string(backend));
        exec("UPDATE session_runs SET fork_from = $2 WHERE id = $1", make_.run(task, agent_, {.kind = "task"}), main);
    }
    auto aside = make_.session(agent_, {.role = "aside"});
    exec("UPDATE agent_sessions SET backend = 'omp' WHERE id = $1", aside);
    exec("UPDATE session_runs SET fork_from = $2 WHERE id = $1", make_.run(aside, agent_, {.kind = "aside"}), main);
    auto memories = must(conversations::queued_fork_memories_in(db_, main, agent_, {"task", "followup", "review"},
                                                                context::FreshWhy::new_quest));
    ASSERT_EQ(memories.size(), 2u);
    EXPECT_EQ(memories[0].backend, "claude");
    EXPECT_TRUE(memories[0].memory.starts_with("[fresh session] You are Olga. This is a fresh claude session"));
    EXPECT_EQ(memories[1].backend, "codex");
}

TEST_F(Restarts, AReviewGoesOnFromItsFirstRequest) {
    auto review = make_.session(agent_, {.role = "review"});
    auto first = run(review, "Review the change", "ok", 0, "review");
    auto again = run(review, "Look at the tests too", std::nullopt, 1, "review", "failed");
    auto facts = [&](const Uuid& id) { return must(run_facts_in(db_, id)).value(); };
    ContinuationReason recovery{ContinuationReason::Kind::recovery};
    auto text = must(continuation_in(db_, recovery, profile(), session(review), facts(again)));
    EXPECT_NE(text.find("[the quest brief, as first given]\nReview the change"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("Latest request for this review:\nLook at the tests too")) << text;
    EXPECT_NE(text.find("Never print the whole diff at once."), std::string::npos);

    text = must(continuation_in(db_, recovery, profile(), session(review), facts(first)));
    EXPECT_EQ(text.find("Latest request for this review:"), std::string::npos) << text;
}

TEST_F(Restarts, ATurnGoesOnWithTheLastSixAnsweredTurns) {
    auto main = main_session();
    for (int i = 0; i < 7; ++i) run(main, "ask " + std::to_string(i), "answer " + std::to_string(i), i);
    run(main, "/compact", "compacted", 10);
    run(main, "unanswered", std::nullopt, 11);
    run(main, "broke", "half", 12, "turn", "failed");
    auto current = run(main, "now this", std::nullopt, 13, "turn", "running");
    auto facts = must(run_facts_in(db_, current)).value();
    auto text = must(continuation_in(db_, ContinuationReason{ContinuationReason::Kind::recovery}, profile(),
                                     session(main), facts));
    for (const char* left_out : {"/compact", "unanswered", "broke", "ask 0"})
        EXPECT_EQ(text.find(left_out), std::string::npos) << left_out << "\n---\n" << text;
    auto first = text.find("ask 1"), last = text.find("ask 6");
    EXPECT_TRUE(first != std::string::npos && last != std::string::npos && first < last) << text;
    EXPECT_TRUE(text.ends_with("Latest message:\nnow this")) << text;
}

TEST_F(Restarts, AQuestFollowUpGoesOnWithItsWorktreeAndWhatWasDone) {
    auto failed = failed_quest_run("followup");
    exec("UPDATE session_runs SET prompt = 'Fix the flaky test' WHERE id = $1", failed);
    exec("UPDATE agent_tasks SET repo = 'acme/web', branch = 'fix', pr_url = 'https://github.com/acme/web/pull/7', "
         "description = 'Make CI green' WHERE id = (SELECT task_id FROM session_runs WHERE id = $1)",
         failed);
    exec("UPDATE agent_sessions SET working_dir = '/w/q' WHERE id = (SELECT session_id FROM session_runs WHERE id = "
         "$1)",
         failed);
    exec("INSERT INTO session_run_events (run_id, kind, tool, body) VALUES ($1, 'tool', 'bash', 'git push')", failed);
    auto facts = must(run_facts_in(db_, failed)).value();
    auto text = must(continuation_in(db_, ContinuationReason{ContinuationReason::Kind::recovery}, profile(),
                                     session(facts.session_id), facts));
    for (const char* part : {"[the quest brief, as first given]\nTask: Ship it\nMake CI green",
                             "[worktree]\nThe work so far is in this folder (/w/q). Run git status and git log before "
                             "you change anything.\nRepository: acme/web, branch fix",
                             "Pull request open for this quest: https://github.com/acme/web/pull/7", "bash: git push"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n---\n" << text;
    EXPECT_TRUE(text.ends_with("Latest follow-up for this quest:\nFix the flaky test")) << text;
}

}  // namespace
}  // namespace nubo::context_budget
