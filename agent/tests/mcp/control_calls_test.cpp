// The run and device tools of the control family, and the owner check of setup changes, against a
// real database.
#include "agent/tests/mcp/tool_calls_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace nubo::mcp {
namespace {

class ControlCalls : public ToolCallTest {
protected:
    // A run of the agent that started `started` seconds ago and finished `ran` seconds after (never: still going).
    Uuid run(const Uuid& agent, const std::string& status, std::int64_t started, std::optional<std::int64_t> ran = {},
             const std::string& kind = "task") {
        auto session = make_.session(agent, {.role = kind == "turn" ? "main" : "task"});
        auto id = make_.run(session, agent, {.kind = kind, .status = status});
        exec("UPDATE session_runs SET started_at = now() - make_interval(secs => $2::int), "
             "finished_at = now() - make_interval(secs => $2::int) + make_interval(secs => $3::int) WHERE id = $1",
             id, started, ran);
        return id;
    }
    std::string ref(const Uuid& id) { return core::to_string(id).substr(0, 8); }
};

TEST_F(ControlCalls, RunHistoryLinesAndLimits) {
    EXPECT_EQ(call("run_history", json::object()).text, "No matching runs for Ada.");
    auto long_one = run(agent_, "completed", 4000, 3725);
    auto going = run(agent_, "running", 59);
    auto minute = run(agent_, "failed", 100, 61);
    exec("UPDATE session_runs SET error = 'boom. Details: stack' WHERE id = $1", minute);
    for (int n = 0; n < 30; ++n) run(agent_, "cancelled", 10, 1);

    auto all = call("run_history", {{"limit", 500}});
    ASSERT_TRUE(all.ok) << all.text;
    EXPECT_TRUE(all.text.starts_with("Runs of Ada:\n"));
    EXPECT_EQ(std::ranges::count(all.text, '\n'), 30);

    auto text = call("run_history", {{"status", "completed"}}).text;
    EXPECT_NE(text.find("- " + ref(long_one) + " task [completed] "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" 1h02m $0.00")) << text;
    EXPECT_TRUE(call("run_history", {{"status", "running"}}).text.ends_with(" 59s so far $0.00"));
    EXPECT_TRUE(call("run_history", {{"status", "failed"}}).text.ends_with(" 1m01s $0.00 :: boom.")) << ref(going);
    EXPECT_EQ(call("run_history", {{"status", "failed"}, {"kind", "turn"}}).text, "No matching runs for Ada.");
    EXPECT_EQ(std::ranges::count(call("run_history", {{"limit", "5"}}).text, '\n'), 10) << "a text limit is the default";
}

TEST_F(ControlCalls, RunReferencesAndReach) {
    auto sibling = make_.agent({.owner = owner_, .name = "Bo"});
    auto theirs = run(sibling, "completed", 100, 10);
    exec("UPDATE agent_profiles SET revoked_powers = ARRAY['oversee'] WHERE id = $1", agent_);
    struct Case {
        std::string run;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {"run:run:abc", "give at least the first 8 characters of the run id"},
             {"%%%%", "no run of your person's agents starts with %%%%; run_history lists them"},
             {"____", "no run of your person's agents starts with ____; run_history lists them"},
             {"run:" + ref(theirs),
              "you do not have the oversee power; the person you work for, or an agent with manage_powers, can "
              "grant it"},
         })
        refused("run_log", {{"run", c.run}}, c.text);
    refused("run_log", json::object(), "run is required");

    auto own = run(agent_, "completed", 100, 10);
    exec("UPDATE session_runs SET output = 'all done', input_tokens = 12 WHERE id = $1", own);
    exec("INSERT INTO session_run_events (run_id, kind, tool, body) VALUES ($1, 'tool', 'bash', 'ls'), "
         "($1, 'tool_timing', NULL, 'x')",
         own);
    auto upper = ref(own);
    std::ranges::transform(upper, upper.begin(), ::toupper);
    auto log = call("run_log", {{"run", " run:" + upper}, {"steps", 0}});
    ASSERT_TRUE(log.ok) << log.text;
    EXPECT_TRUE(log.text.starts_with("- " + ref(own) + " task [completed] ")) << log.text;
    EXPECT_NE(log.text.find(" of Ada\nTokens: 12 in (0 cached), 0 out. Time limit 60 min.\nPrompt starts: p\n"
                            "Output ends: all done\nLast steps:\n- "),
              std::string::npos)
        << log.text;
    EXPECT_TRUE(log.text.ends_with(" tool bash: ls")) << log.text;
}

TEST_F(ControlCalls, StopsWithdrawalsAndStepStops) {
    auto turn = run(agent_, "queued", 0, std::nullopt, "turn");
    refused("stop_run", {{"run", ref(turn)}}, "main turns cannot be stopped");
    auto done = run(agent_, "completed", 10, 5);
    refused("stop_run", {{"run", ref(done)}}, "that run is completed, not running or queued");

    auto queued = run(agent_, "queued", 0);
    exec("UPDATE session_runs SET started_at = NULL, finished_at = NULL WHERE id = $1", queued);
    refused("stop_run", {{"run", ref(queued)}, {"step", true}}, "a queued run has no current step to stop");
    EXPECT_EQ(call("stop_run", {{"run", ref(queued)}}).text,
              fmt::format("Withdrew queued task run {} of Ada. It will not start.", ref(queued)));
    EXPECT_NE(text("SELECT status FROM session_runs WHERE id = $1", queued), "queued");

    auto quest = make_.quest(owner_, {.agent = agent_, .status = "in_progress"});
    auto session = make_.session(agent_, {.role = "task", .quest = quest});
    exec("UPDATE agent_sessions SET cli_session_id = 'c1' WHERE id = $1", session);
    auto going = make_.run(session, agent_, {.kind = "task", .status = "running", .quest = quest});
    auto stepped = call("stop_run", {{"run", ref(going)}, {"step", true}});
    ASSERT_TRUE(stepped.ok) << stepped.text;
    EXPECT_EQ(stepped.text, fmt::format("Stopping the current step of {} (Ada); the work carries on.", ref(going)));
    EXPECT_EQ(text("SELECT status FROM session_runs WHERE id = $1", going), "running");
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_runs WHERE session_id = $1 AND kind = 'followup' "
                    "AND prompt LIKE '%Ada stopped the step you were running.%'",
                    session),
              1);
}

// Renaming a device is a change of the person's own setup: it passes only while the agent answers
// its person in the session the call comes from.
TEST_F(ControlCalls, SetupChangesNeedThePersonAsking) {
    auto device = make_.device(owner_);
    auto main = make_.session(agent_);
    exec("INSERT INTO world_events (type, agent_id, actor_user_id) VALUES ('message.created', $1, $2)", agent_, owner_);
    auto turn = make_.run(main, agent_, {.kind = "turn", .status = "running"});
    // The database marks the message verified from the event's actor, the person.
    auto owner_item = text<std::int64_t>(
        "INSERT INTO agent_inbox (agent_id, kind, status, event_seq) VALUES ($1, 'message', 'processing', "
        "(SELECT seq FROM world_events WHERE agent_id = $1 AND actor_user_id = $2)) RETURNING id",
        agent_, owner_);
    exec("INSERT INTO runner_run_inbox (run_id, inbox_id) VALUES ($1, $2)", turn, owner_item);
    auto quest = make_.quest(owner_, {.agent = agent_});
    auto task = make_.session(agent_, {.role = "task", .quest = quest});
    make_.run(task, agent_, {.kind = "task", .status = "running", .quest = quest});
    auto quick = make_.session(agent_, {.role = "quick"});
    exec("UPDATE agent_sessions SET asked_by = jsonb_build_object('user_id', $2::text) WHERE id = $1", quick,
         owner_);

    constexpr std::string_view kNotAsked =
        "this changes your person's own setup, so it only works while you answer a verified message from them; ask "
        "them to tell you directly";
    auto in = [&](const Uuid& session) {
        auto s = server(agent_);
        s.session = session;
        return s;
    };
    auto renamed = [&](const Server& s) {
        return call(s, "rename_device", {{"device", core::to_string(device).substr(0, 6)}, {"name", " Desk "}});
    };

    auto main_turn = call(in(main), "rename_device", {{"device", "MAC"}, {"name", " Desk "}});
    EXPECT_TRUE(main_turn.ok) << main_turn.text;
    EXPECT_EQ(main_turn.text, "Renamed mac to Desk.");
    EXPECT_EQ(renamed(in(task)).text, kNotAsked) << "a task session does not borrow the main turn's message";
    EXPECT_EQ(renamed(in(quick)).text, kNotAsked) << "the quick chat has no running run";
    make_.run(quick, agent_, {.kind = "quick", .status = "running"});
    auto quick_chat = renamed(in(quick));
    EXPECT_EQ(quick_chat.text, "Renamed Desk to Desk.") << "a running quick chat the person opened";

    exec("INSERT INTO agent_inbox (agent_id, kind, status) VALUES ($1, 'slack.message', 'processing')", agent_);
    EXPECT_EQ(renamed(in(main)).text, kNotAsked) << "outside content in the same batch";

    auto shared = in(main);
    shared.shared_device = true;
    auto checked = testing::run_task(store_.transact(
        [](core::db::Session& s, const Server* server) { return server->require_owner_asked_in(s); }, &shared));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().outermost(),
              "this changes your person's own setup, so it cannot be done from a device someone else shared; ask "
              "them to do it in the app");

    exec("DELETE FROM agent_inbox WHERE kind = 'slack.message'");
    auto main_server = in(main);
    EXPECT_EQ(call(main_server, "rename_device", {{"device", core::to_string(device)}, {"name", std::string(81, 'x')}})
                  .text,
              "device names are at most 80 characters");
    EXPECT_EQ(call(main_server, "rename_device", {{"device", "nope"}, {"name", "x"}}).text,
              "no device called nope; use devices to see them");
}

TEST_F(ControlCalls, ChannelModeration) {
    auto bo = make_.agent({.owner = owner_, .name = "Bo"});
    ASSERT_TRUE(call("create_channel", {{"name", "ops"}, {"agents", {"Bo"}}}).ok);
    auto ops = text<Uuid>("SELECT id FROM channels WHERE name = 'ops'");

    ASSERT_TRUE(call("post_to_channel", {{"channel", "ops"}, {"text", "first"}, {"thread", "main"}}).ok);
    auto mine = text<std::int64_t>("SELECT max(id) FROM channel_messages WHERE channel_id = $1", ops);
    exec("INSERT INTO channel_messages (channel_id, author_kind, author_user_id, body) VALUES ($1, 'user', $2, 'hi')",
         ops, owner_);
    auto theirs = text<std::int64_t>("SELECT max(id) FROM channel_messages WHERE channel_id = $1", ops);
    for (auto bad : {"msg:ch0", "msg:", "chx", "12a", "-5"})
        refused("edit_channel_message", {{"channel", "ops"}, {"message", bad}, {"text", "x"}},
                "message must look like msg:ch123 or 123");
    refused("edit_channel_message", {{"channel", "ops"}, {"message", std::to_string(theirs)}, {"text", "x"}},
            "no message of yours with that id in #ops");
    auto edited = call("edit_channel_message", {{"channel", "ops"}, {"message", fmt::format("msg:ch{}", mine)},
                                                {"text", "a \u2014 b"}});
    EXPECT_EQ(edited.text, fmt::format("Edited msg:ch{} in #ops.", mine));
    EXPECT_EQ(text("SELECT body FROM channel_messages WHERE id = $1", mine), "a - b");
    EXPECT_EQ(text("SELECT body FROM channel_messages WHERE id = $1", theirs), "hi");
    EXPECT_EQ(count("SELECT COUNT(*) FROM world_events WHERE type = 'channel.edited' AND payload = "
                    "jsonb_build_object('channel_id', $1::text, 'message_id', $2::bigint, 'author_agent_id', $3::text)",
                    ops, mine, agent_),
              1);

    EXPECT_EQ(call("remove_from_channel", {{"channel", "ops"}, {"agents", {"Ada"}}}).text,
              "#ops: Not removed: Ada (that is you; use leave).");
    refused("remove_from_channel", {{"channel", "ops"}}, "give agents or leave");
    EXPECT_EQ(call("remove_from_channel", {{"channel", "#OPS"}, {"agents", {"Bo", "Zed", 7}}, {"leave", true}}).text,
              "#ops: removed Bo. You left. Not removed: Zed (no agent called Zed; use world_agents to see who exists).");
    EXPECT_EQ(count("SELECT COUNT(*) FROM channel_members WHERE channel_id = $1 AND member_id IN ($2, $3)", ops, bo,
                    agent_),
              0);
    refused("remove_from_channel", {{"channel", "ops"}, {"leave", true}},
            "you can only change members of public channels you are in");
    refused("edit_channel_message", {{"channel", "ops"}, {"message", "1"}, {"text", "x"}}, "you are not in that channel");

    exec("INSERT INTO channels (name, kind, org_id) SELECT 'crew', 'team', org_id FROM agent_profiles WHERE id = $1",
         agent_);
    exec("INSERT INTO channel_members (channel_id, member_kind, member_id) SELECT id, 'agent', $1 FROM channels "
         "WHERE name = 'crew'",
         agent_);
    refused("remove_from_channel", {{"channel", "crew"}, {"leave", true}},
            "you can only change members of public channels you are in");
}

}  // namespace
}  // namespace nubo::mcp
