// A main conversation's turns against a real database: waiting inbox items claimed into one turn,
// a context reset asked for and settled, and the agent's replies and system notes posted once.
#include "agent/src/world/runner_server/coordinator.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::runner_server {
namespace {

using nubo::testing::run_task;
using nubo::testing::record_test::ok;

class Turns : public nubo::testing::record_test::RecordTest {
protected:
    Turns() {
        owner_ = user("Olga");
        agent_ = agent(owner_, "Ada");
    }

    std::int64_t item(std::string_view kind, const nlohmann::json& payload = {{"text", "hi"}}) {
        return scalar<std::int64_t>("INSERT INTO agent_inbox (agent_id, kind, payload) VALUES ($1, $2, $3) RETURNING id",
                                    agent_, std::string(kind), payload);
    }
    // An item of something the person did: the inbox marks it from_owner, or a guest's, itself.
    std::int64_t item_of(const Uuid& person, std::string_view kind, const nlohmann::json& payload) {
        auto seq = scalar<std::int64_t>(
            "INSERT INTO world_events (type, agent_id, actor_user_id) VALUES ('message.created', $1, $2) RETURNING seq",
            agent_, person);
        return scalar<std::int64_t>(
            "INSERT INTO agent_inbox (agent_id, kind, payload, event_seq) VALUES ($1, $2, $3, $4) RETURNING id", agent_,
            std::string(kind), payload, seq);
    }
    std::int64_t owner_item(std::string_view kind, const nlohmann::json& payload) {
        return item_of(owner_, kind, payload);
    }
    std::string status_of(std::int64_t id) {
        return scalar<std::string>("SELECT status || '/' || attempts FROM agent_inbox WHERE id = $1", id);
    }
    agents::WorldAgent the_agent() { return *ok(agents::get_agent_in(db_, agent_)); }
    runs::AgentSession the_session(const Uuid& id) { return *ok(runs::get_session_in(db_, id)); }
    std::int64_t count(std::string_view sql) { return scalar<std::int64_t>(sql, agent_); }

    RunnerCoordinator coordinator() const { return RunnerCoordinator(store_); }
    void prepare() { ok(run_task(coordinator().prepare_claimed_turn(agent_))); }

    Uuid owner_, agent_;
};

TEST_F(Turns, OutsideItemsWaitWhileTheOwnersOwnMessageIsReady) {
    struct Case {
        const char* name;
        bool by_owner;
        nlohmann::json message;
        bool feed_taken;
    };
    for (const auto& c : std::vector<Case>{
             {"owner spoke", true, {{"text", "do it"}}, false},
             {"owner shared a shell", true, {{"text", "$ ls"}, {"shell_share", "true"}}, true},
             {"an agent spoke", false, {{"text", "hey"}}, true},
         }) {
        agent_ = agent(owner_, c.name);
        auto feed = item("feed.item", {{"title", "news"}});
        auto message = c.by_owner ? owner_item("message", c.message) : item("message", c.message);
        prepare();
        EXPECT_EQ(status_of(message), "processing/1") << c.name;
        EXPECT_EQ(status_of(feed), c.feed_taken ? "processing/1" : "pending/0") << c.name;
        EXPECT_EQ(count("SELECT count(DISTINCT run_id) FROM runner_run_inbox l JOIN agent_inbox i ON i.id = "
                        "l.inbox_id WHERE i.agent_id = $1"),
                  1)
            << c.name;
    }
}

TEST_F(Turns, AContinuationThatCannotBeFollowedIsClosedBeforeTheTurn) {
    auto broken = item("task.assigned", {{"clarification_continuation", "not a card"}, {"task_id", "x"}});
    auto message = item("message");
    prepare();
    EXPECT_EQ(scalar<std::string>("SELECT status || ':' || error FROM agent_inbox WHERE id = $1", broken),
              "done:Invalid clarification continuation");
    EXPECT_EQ(status_of(message), "processing/1");
}

TEST_F(Turns, GuestsAreAnsweredInAsidesOfTheirOwnAndNeverInTheOwnersTurn) {
    auto gus = user("Gus");
    auto guest_item = [&](std::string_view kind, const nlohmann::json& payload) { return item_of(gus, kind, payload); };
    auto outcome = [&](std::int64_t id) {
        return scalar<std::string>("SELECT status || ':' || COALESCE(error, '') FROM agent_inbox WHERE id = $1", id);
    };
    auto early = guest_item("message", {{"author", "Gus"}, {"body", "hello?"}});
    prepare();
    EXPECT_EQ(outcome(early), "failed:this agent has no memory yet; message them first");

    auto main = make_.session(agent_);
    exec("UPDATE agent_sessions SET backend = 'claude', cli_session_id = 'c-1' WHERE id = $1", main);
    exec("UPDATE agent_profiles SET cli = 'claude' WHERE id = $1", agent_);
    auto asked = guest_item("message", {{"author", " Gus "}, {"body", "Can you help?"}, {"thread", "Gus: hi"}});
    auto fyi = guest_item("channel.mention", {{"subscribed", true}, {"body", "fyi"}});
    auto other = guest_item("task.assigned", {{"task_id", "x"}});
    auto own = item("message");
    prepare();
    EXPECT_EQ(outcome(asked), "done:");
    EXPECT_EQ(outcome(fyi), "done:skipped: guest FYI");
    EXPECT_EQ(outcome(other), "done:skipped: guest FYI");
    EXPECT_EQ(status_of(own), "processing/1") << "the owner's message still makes the turn";
    auto aside = scalar<nlohmann::json>("SELECT asked_by FROM agent_sessions WHERE agent_id = $1 AND role = 'aside'",
                                        agent_);
    EXPECT_EQ(aside["guest"], true);
    EXPECT_EQ(aside["name"], "Gus");
    EXPECT_EQ(aside["place"], "in your direct thread");
    EXPECT_EQ(count("SELECT count(*) FROM session_runs r JOIN agent_sessions s ON s.id = r.session_id "
                    "WHERE r.agent_id = $1 AND r.kind = 'aside' AND r.status = 'queued' AND s.role = 'aside'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM runner_run_inbox l JOIN agent_inbox i ON i.id = l.inbox_id "
                    "WHERE i.agent_id = $1 AND i.guest"),
              0);

    // Without a ready transcript, the guest's own thread is read, asides left out.
    exec("INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body) VALUES ($1, 'user', $2, 'Is it up?')",
         agent_, gus);
    exec("INSERT INTO agent_messages (agent_id, author_kind, author_agent_id, body, meta) "
         "VALUES ($1, 'agent', $1, 'It is.', $2)",
         agent_, nlohmann::json{{"thread_user_id", core::to_string(gus)}});
    guest_item("message", {{"author", "Gus"}, {"body", "Thanks"}});
    prepare();
    auto prompt = scalar<std::string>("SELECT r.prompt FROM session_runs r WHERE r.agent_id = $1 AND r.kind = 'aside' "
                                      "ORDER BY r.created_at DESC LIMIT 1",
                                      agent_);
    EXPECT_NE(prompt.find("Gus: Is it up?\nYou: It is."), std::string::npos) << prompt;
}

TEST_F(Turns, AResetItemQueuesTheResetPromptAndPutsTheOthersBack) {
    auto main = make_.session(agent_);
    exec("UPDATE agent_sessions SET cli_session_id = 'c-1' WHERE id = $1", main);
    auto reset = item("context.reset", nlohmann::json::object());
    auto first = item("message");
    auto second = item("message");
    prepare();
    EXPECT_EQ(count("SELECT count(*) FROM session_runs WHERE agent_id = $1"), 1);
    EXPECT_EQ(scalar<std::int32_t>("SELECT octet_length(prompt) FROM session_runs WHERE session_id = $1", main), 513);
    EXPECT_EQ(scalar<std::int32_t>("SELECT timeout_secs FROM session_runs WHERE session_id = $1", main), 600);
    EXPECT_EQ(status_of(reset), "processing/1");
    EXPECT_EQ(status_of(first), "pending/0");
    EXPECT_EQ(status_of(second), "pending/0");

    // A conversation with nothing to forget yet is not reset.
    exec("DELETE FROM session_runs WHERE agent_id = $1", agent_);
    exec("UPDATE agent_sessions SET cli_session_id = NULL WHERE id = $1", main);
    exec("UPDATE agent_inbox SET status = 'done' WHERE agent_id = $1", agent_);
    auto idle = item("context.reset", nlohmann::json::object());
    prepare();
    EXPECT_EQ(status_of(idle), "done/1");
    EXPECT_EQ(count("SELECT count(*) FROM session_runs WHERE agent_id = $1"), 0);
}

TEST_F(Turns, ATurnNeverMovesALiveConversationToAnotherBackEnd) {
    make_.session(agent_);  // on codex
    exec("UPDATE agent_profiles SET cli = 'claude' WHERE id = $1", agent_);
    auto message = item("message");
    EXPECT_EQ(run_task(coordinator().prepare_claimed_turn(agent_)).error().what(),
              "changing an active agent's CLI requires an explicit session handoff");
    EXPECT_EQ(count("SELECT count(*) FROM session_runs WHERE agent_id = $1"), 0);
    EXPECT_EQ(scalar<std::string>("SELECT error FROM agent_inbox WHERE id = $1", message),
              "changing an active agent's CLI requires an explicit session handoff");
}

TEST_F(Turns, AFreshTurnOpensTheMainSessionInTheAgentsFolder) {
    item("message");
    prepare();
    auto session = scalar<Uuid>("SELECT id FROM agent_sessions WHERE agent_id = $1 AND role = 'main'", agent_);
    EXPECT_EQ(the_session(session).working_dir, "agents/" + core::to_string(agent_));
    EXPECT_EQ(the_agent().status, "thinking");
}

TEST_F(Turns, PlansWaitingForApprovalAreListedOnlyWithTheOwnersOwnWords) {
    auto helper = agent(owner_, "Bo");
    auto quest = make_.quest(owner_, {.title = "Search page", .agent = helper});
    auto waiting = make_.session(helper, {.role = "task", .quest = quest});
    exec("UPDATE agent_sessions SET plan_state = 'awaiting' WHERE id = $1", waiting);
    exec("INSERT INTO agent_messages (agent_id, author_kind, author_agent_id, body, meta) "
         "VALUES ($1, 'agent', $1, '  Build the index first.  ', $2)",
         helper, nlohmann::json{{"plan", {{"session_id", core::to_string(waiting)}}}});
    auto prompt_of_turn = [&] {
        return scalar<std::string>("SELECT prompt FROM session_runs WHERE agent_id = $1 ORDER BY created_at DESC "
                                   "LIMIT 1",
                                   agent_);
    };

    item("feed.item", {{"title", "news"}});
    prepare();
    EXPECT_EQ(prompt_of_turn().find("[plans waiting for approval]"), std::string::npos) << "no owner words, no note";

    exec("UPDATE session_runs SET status = 'completed' WHERE agent_id = $1", agent_);
    owner_item("message", {{"text", "build it"}});
    prepare();
    auto prompt = prompt_of_turn();
    EXPECT_NE(prompt.find("[plans waiting for approval]"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("- quest:" + core::to_string(quest).substr(0, 8) + " \"Search page\" (Bo, card msg:"),
              std::string::npos)
        << prompt;
    EXPECT_NE(prompt.find(":\nBuild the index first.\n"), std::string::npos) << prompt;
}

TEST_F(Turns, AMainConversationOverItsLimitIsCompactedOnceItNamesItsConversation) {
    nubo::testing::ScopedEnv limit("WORLD_COMPACT_TOKENS", "1000");
    auto main = make_.session(agent_);
    exec("UPDATE agent_sessions SET cli_session_id = 'c-1' WHERE id = $1", main);
    auto turn = make_.run(main, agent_, {.status = "completed"});
    auto compacts = [&] {
        return count("SELECT count(*) FROM session_runs WHERE agent_id = $1 AND prompt = '/compact' AND "
                     "status = 'queued'");
    };
    EXPECT_FALSE(ok(run_task(coordinator().compact_if_large(the_agent(), the_session(main), turn, std::nullopt, 5000))));
    EXPECT_FALSE(ok(run_task(coordinator().compact_if_large(the_agent(), the_session(main), turn, "c-1", 900))));
    EXPECT_EQ(compacts(), 0);
    EXPECT_TRUE(ok(run_task(coordinator().compact_if_large(the_agent(), the_session(main), turn, "c-1", 5000))));
    EXPECT_EQ(compacts(), 1);
    EXPECT_EQ(scalar<std::int32_t>("SELECT timeout_secs FROM session_runs WHERE agent_id = $1 AND prompt = '/compact'",
                                   agent_),
              600);
}

TEST_F(Turns, TheAutomaticCleanupResetsABackEndThatCannotCompactOnce) {
    exec("UPDATE agent_profiles SET cli = 'cursor', auto_context_tokens = 10000, auto_context_action = 'compact' "
         "WHERE id = $1",
         agent_);
    auto main = make_.session(agent_);
    exec("UPDATE agent_sessions SET backend = 'cursor', cli_session_id = 'c-1', context_tokens = 9999 WHERE id = $1",
         main);
    auto turn = make_.run(main, agent_, {.status = "completed"});
    auto resets = [&] { return count("SELECT count(*) FROM agent_inbox WHERE agent_id = $1 AND kind = 'context.reset'"); };

    ok(run_task(coordinator().check_context(the_agent(), the_session(main), turn, "c-1", 9999)));
    EXPECT_EQ(resets(), 0) << "one token below the threshold";
    exec("UPDATE agent_sessions SET context_tokens = 10000 WHERE id = $1", main);
    ok(run_task(coordinator().check_context(the_agent(), the_session(main), turn, "c-1", 10000)));
    ok(run_task(coordinator().check_context(the_agent(), the_session(main), turn, "c-1", 10000)));
    EXPECT_EQ(resets(), 1) << "a waiting request is not asked for again";
    auto payload = scalar<nlohmann::json>("SELECT payload FROM agent_inbox WHERE agent_id = $1 AND kind = "
                                          "'context.reset'",
                                          agent_);
    EXPECT_EQ(payload["action"], "reset");
    EXPECT_EQ(payload["requested_action"], "compact");
    EXPECT_EQ(payload["used_tokens"], 10000);
    EXPECT_EQ(payload["fallback_reason"], "This CLI cannot compact a session, so the context was reset instead.");
}

class Resets : public Turns {
protected:
    Resets() {
        exec("INSERT INTO world_skills (name, body, created_by) VALUES ($1, 'remember the build', $2)",
             "ada-" + core::to_string(agent_) + "-notes", owner_);
        exec("INSERT INTO agent_skills (agent_id, skill_id) SELECT $1, id FROM world_skills WHERE created_by = $2",
             agent_, owner_);
    }
    // A reset turn run, started now, carrying one reset item.
    Uuid reset_run(const Uuid& session) {
        auto run = scalar<Uuid>(
            "INSERT INTO session_runs (session_id, agent_id, kind, status, prompt, started_at) "
            "VALUES ($1, $2, 'turn', 'running', $3, NOW() + INTERVAL '1 second') RETURNING id",
            session, agent_, std::string(kResetPrompt));
        auto reset = item("context.reset", nlohmann::json::object());
        exec("UPDATE agent_inbox SET status = 'processing' WHERE id = $1", reset);
        exec("INSERT INTO runner_run_inbox (run_id, inbox_id) VALUES ($1, $2)", run, reset);
        return run;
    }
    void notes_saved_now() { exec("UPDATE world_skills SET updated_at = NOW() + INTERVAL '1 hour' WHERE created_by = $1", owner_); }
    void settle(const Uuid& session, const Uuid& run) {
        ok(run_task(coordinator().after_reset(the_agent(), the_session(session), run)));
    }
};

TEST_F(Resets, WithoutSavedNotesNothingIsForgotten) {
    auto main = make_.session(agent_);
    auto run = reset_run(main);
    settle(main, run);
    settle(main, run);
    EXPECT_EQ(count("SELECT count(*) FROM agent_messages WHERE agent_id = $1 AND author_kind = 'system' AND body = "
                    "'Context reset aborted: the notes were not saved (update_my_notes was not called). Nothing was "
                    "forgotten; ask again when ready.'"),
              1);
    EXPECT_EQ(the_session(main).status, "active");
    EXPECT_EQ(count("SELECT count(*) FROM agent_inbox WHERE agent_id = $1 AND status = 'done'"), 1);
}

TEST_F(Resets, SavedNotesStartANewMainSessionFromThem) {
    for (bool had_main : {true, false}) {
        auto old = make_.session(agent_, {.status = had_main ? "active" : "completed"});
        exec("UPDATE agent_sessions SET working_dir = 'agents/ada-own' WHERE id = $1", old);
        auto run = reset_run(old);
        notes_saved_now();
        settle(old, run);

        auto fresh = the_session(
            scalar<Uuid>("SELECT id FROM agent_sessions WHERE agent_id = $1 AND role = 'main' AND status = 'active'",
                         agent_));
        EXPECT_EQ(fresh.summary, "remember the build");
        EXPECT_EQ(fresh.working_dir, had_main ? "agents/ada-own" : "agents/" + core::to_string(agent_));
        EXPECT_EQ(the_session(old).status, had_main ? "archived" : "completed");
        auto created = scalar<nlohmann::json>(
            "SELECT e.payload FROM world_events e JOIN agent_messages m ON e.payload->>'message_id' = m.id::text "
            "WHERE m.agent_id = $1 AND m.body = 'Context reset' AND m.session_id = $2 AND e.type = 'message.created'",
            agent_, fresh.id);
        EXPECT_EQ(created["reset"], true);
        EXPECT_EQ(created["author_kind"], "system");
        EXPECT_EQ(scalar<std::string>("SELECT payload->>'old_session' FROM world_events WHERE type = 'context.reset' "
                                      "AND session_id = $1",
                                      fresh.id),
                  core::to_string(old));
        EXPECT_EQ(the_agent().status, "idle");
        exec("UPDATE agent_sessions SET status = 'archived' WHERE agent_id = $1", agent_);
    }
}

TEST_F(Resets, OnlyTheExactPromptsOfATurnAreRecognised) {
    auto main = make_.session(agent_);
    auto with_prompt = [&](std::string prompt, std::string kind = "turn") {
        return scalar<Uuid>("INSERT INTO session_runs (session_id, agent_id, kind, prompt) VALUES ($1, $2, $3, $4) "
                            "RETURNING id",
                            main, agent_, kind, prompt);
    };
    auto c = coordinator();
    EXPECT_TRUE(ok(run_task(c.is_compaction("turn", with_prompt("/compact")))));
    EXPECT_FALSE(ok(run_task(c.is_compaction("turn", with_prompt("/compact ")))));
    EXPECT_FALSE(ok(run_task(c.is_compaction("turn", with_prompt("/Compact")))));
    EXPECT_FALSE(ok(run_task(c.is_compaction("review", with_prompt("/compact", "review")))));
    EXPECT_TRUE(ok(run_task(c.is_reset("turn", with_prompt(std::string(kResetPrompt))))));
    EXPECT_FALSE(ok(run_task(c.is_reset("turn", with_prompt(std::string(kResetPrompt) + "\n")))));
    EXPECT_FALSE(ok(run_task(c.is_reset("turn", make_.run(main, agent_)))));
}

TEST_F(Turns, AReplyIsPostedOncePerRunAndTextWithItsEvent) {
    auto main = make_.session(agent_);
    auto run = make_.run(main, agent_);
    auto c = coordinator();
    auto post = [&](std::string text) {
        return run_task(c.reply(run, the_agent(), the_session(main), std::move(text), {}, std::nullopt, std::nullopt));
    };
    ok(post("Done — shipped."));
    ok(post("Done - shipped."));
    EXPECT_EQ(count("SELECT count(*) FROM agent_messages WHERE agent_id = $1 AND author_kind = 'agent'"), 1);
    EXPECT_EQ(scalar<std::string>("SELECT body FROM agent_messages WHERE run_id = $1", run), "Done - shipped.");
    auto event = scalar<nlohmann::json>("SELECT payload FROM world_events WHERE type = 'message.created' AND run_id = $1",
                                        run);
    EXPECT_EQ(event["reply_to"], nullptr);
    EXPECT_FALSE(event.contains("thread_user_id"));

    // The message and its event commit together or not at all.
    exec("CREATE OR REPLACE FUNCTION refuse_events() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'no'; END $$");
    exec("CREATE TRIGGER refuse_events BEFORE INSERT ON world_events FOR EACH ROW EXECUTE FUNCTION refuse_events()");
    EXPECT_FALSE(post("Another thing."));
    exec("DROP TRIGGER refuse_events ON world_events");
    EXPECT_EQ(count("SELECT count(*) FROM agent_messages WHERE agent_id = $1 AND author_kind = 'agent'"), 1);
}

TEST_F(Turns, SystemNotesAndRunEventsAreWrittenOnce) {
    auto main = make_.session(agent_);
    auto run = make_.run(main, agent_);
    auto c = coordinator();
    ok(run_task(c.system_note(the_agent(), "Heads up.")));
    ok(run_task(c.system_note(the_agent(), "Heads up.")));
    ok(run_task(c.system_note(the_agent(), "Heads up!")));
    EXPECT_EQ(count("SELECT count(*) FROM agent_messages WHERE agent_id = $1 AND author_kind = 'system'"), 2);

    for (const char* type : {"run.failed", "run.failed", "run.timed_out"})
        ok(run_task(c.emit_run_event_once(the_session(main), run, agent_, type, {{"error", "x"}}, true)));
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE agent_id = $1 AND type LIKE 'run.%'"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM agent_inbox WHERE agent_id = $1 AND kind LIKE 'run.%'"), 2);
}

TEST_F(Turns, TheCoordinatorsSettingsComeFromTheEnvironment) {
    for (auto [value, on] : std::vector<std::pair<const char*, bool>>{{"off", false}, {"OFF", true}, {"0", true}}) {
        nubo::testing::ScopedEnv reviews("WORLD_REVIEWS", value);
        EXPECT_EQ(coordinator().reviews(), on) << value;
    }
    nubo::testing::ScopedEnv empty("WORLD_OWNER_NAME", "");
    EXPECT_EQ(coordinator().owner(), "");
    nubo::testing::ScopedEnv unset("WORLD_OWNER_NAME", std::nullopt);
    EXPECT_EQ(coordinator().owner(), "the team");
}

}  // namespace
}  // namespace nubo::runner_server

namespace nubo::runner_server {
namespace {

using nubo::testing::run_task;
using nubo::testing::record_test::ok;

class RulesText : public Turns {};

TEST_F(RulesText, EachVariantListsItsOwnEnabledRules) {
    auto add = [&](const char* scope, const char* body, bool enabled) {
        exec("INSERT INTO world_rules (user_id, scope, body, enabled, position) VALUES ($1, $2, $3, $4, 1)", owner_,
             std::string(scope), std::string(body), enabled);
    };
    add("work", "Run the tests.", true);
    add("talk", "Be brief.", true);
    add("all", "Use metric units.", true);
    add("work", "Never deploy.", false);
    auto c = coordinator();
    auto work = ok(run_task(c.work_rules(the_agent())));
    auto talk = ok(run_task(c.talk_rules_text(the_agent())));
    EXPECT_NE(work.find("- Run the tests."), std::string::npos);
    EXPECT_NE(work.find("- Use metric units."), std::string::npos);
    EXPECT_EQ(work.find("Be brief."), std::string::npos);
    EXPECT_EQ(work.find("Never deploy."), std::string::npos);
    EXPECT_NE(talk.find("- Be brief."), std::string::npos);
    EXPECT_EQ(talk.find("Run the tests."), std::string::npos);
    EXPECT_NE(talk.find("\n\nBefore big work: ask when unclear."), std::string::npos);
}

TEST_F(RulesText, AnAgentWithoutOwnerGetsTheDefaultChoiceAndItsSkillsLast) {
    auto lone = make_.agent({});
    auto skill = "lint-" + core::to_string(lone);
    exec("INSERT INTO world_skills (name, description, body) VALUES ($1, 'Lints code', 'x')", skill);
    exec("INSERT INTO agent_skills (agent_id, skill_id) SELECT $1, id FROM world_skills WHERE name = $2", lone, skill);
    auto agent = *ok(agents::get_agent_in(db_, lone));
    auto c = coordinator();
    EXPECT_EQ(ok(run_task(c.work_rules(agent))).find("Skills"), std::string::npos);
    auto talk = ok(run_task(c.talk_rules_text(agent)));
    EXPECT_NE(talk.find("Before big work: ask when unclear. Start small"), std::string::npos) << talk;
    EXPECT_TRUE(talk.ends_with("steps.\n\nSkills available in this job. Read the matching supplied skill before using "
                               "it:\n- " + skill + ": Lints code"))
        << talk;
    EXPECT_EQ(with_rules("p", std::nullopt), "p");
    EXPECT_EQ(with_rules("p", ""), "p\n\n");
}

}  // namespace
}  // namespace nubo::runner_server
