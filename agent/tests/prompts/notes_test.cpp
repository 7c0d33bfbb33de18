// The notes that end event lines, and which request a clarifying question of a turn is about.
#include "agent/src/world/prompts/notes.hpp"
#include "agent/src/world/prompts/origins.hpp"

#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::prompts {
namespace {

using nlohmann::json;

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(Notes, CauseNotes) {
    auto timed_out = cause_note({{"cause", "timed_out"}, {"stage", " "}, {"turns", 3.5}, {"duration_secs", 90},
                                 {"reason", "limit"}, {"tail", "last words"}});
    EXPECT_EQ(timed_out,
              "\nwhat happened: timed_out at the run stage after 0 steps and 90s: limit\nlast output:\nlast words"
              "\nIt ran out of time; the work so far is kept. Resume it with start_task on task_id , and raise its "
              "time limit if it needs longer.\nFor details, read the run with run_log.");
    EXPECT_EQ(cause_note({{"cause", "cli_error"}, {"failure", "auth"}, {"stage", "setup"}}),
              "\nwhat happened: cli_error at the setup stage after 0 steps and 0s: "
              "\nFor details, read the run with run_log.");
    auto retried = cause_note({{"cause", "cli_error"}, {"auto_retried", true}, {"task_id", "T"}});
    EXPECT_TRUE(has(retried, " The Nubo already retried it once by itself.\nThis was a problem outside the work"));
    EXPECT_TRUE(has(cause_note({{"cause", "cli_error"}, {"failure", "overloaded"}, {"task_id", "T"}}),
                    "start_task on task_id T; the session"));
    EXPECT_TRUE(has(cause_note({{"cause", "no_report"}, {"task_id", "T"}}),
                    "start_task on task_id T and a one-line brief such as \"finish up and end with the report block\""));
    EXPECT_EQ(cause_note({{"cause", ""}}), "");
}

TEST(Notes, FailureHints) {
    EXPECT_EQ(failure_hint("network", false), "");
    EXPECT_TRUE(failure_hint("auth", false).starts_with("\nThis needs your person"));
    EXPECT_TRUE(failure_hint("network", true).starts_with("\nThis was a temporary provider problem"));
    EXPECT_TRUE(has(failure_hint("disk_full", true), "Resume the quest once now"));
    EXPECT_FALSE(has(failure_hint("disk_full", false), "Resume the quest once now"));
    EXPECT_EQ(failure_hint("context_too_long", false), "");
}

TEST(Notes, BlockedDecisionsPracticeTeamsAndCharacters) {
    EXPECT_TRUE(blocked_note({{"report", {{"status", "blocked"}}}}).starts_with("\nThe agent reported itself blocked"));
    EXPECT_EQ(blocked_note({{"report", {{"status", "blocked"}, {"synthesized", true}}}}), "");
    EXPECT_EQ(blocked_note({{"report", {{"status", "blocked"}}}, {"cause", "no_report"}}), "");
    EXPECT_EQ(decisions_note({{"decisions", "- keep <!-- it"}}),
              "\nDecisions:\n- keep <! -- it\nInclude a short Decisions section in your report back to your person, so "
              "they can change any of them.");
    EXPECT_EQ(practice_history({{"history", {{{"line", 5}}}}}), "(none, this is the first attempt)");
    EXPECT_EQ(practice_history({{"history", {{{"line", "a"}}, 3, {{"line", "b"}}}}}), "- a\n- b");
    EXPECT_TRUE(team_note({{"team", "Core"}, {"part_of", "Q"}, {"team_lead", true}})
                    .starts_with("\nThis is one part of your team Core's quest Q (\"\")."));
    EXPECT_TRUE(team_note({{"team", "Core"}, {"team_lead", true}}).starts_with("\nThis quest was given to your team Core"));
    EXPECT_TRUE(team_note({{"team", "Core"}}).starts_with("\nThis is part of your team Core's work."));
    EXPECT_EQ(team_note({{"part_of", "Q"}, {"part_of_title", "T"}, {"part_from", "Lead"}}),
              "\nThis is one part of quest Q (\"T\"), split up by Lead, who hears when you finish. Start it with a "
              "start_task action on this task_id in this reply; when it finishes, that quest's checklist of parts "
              "updates by itself.");
    EXPECT_EQ(team_note(json::object()), "");
    EXPECT_EQ(via_npc({{"via_npc", {{"region", ""}}}}),
              " in Nubo, talking to you as a character, the character you staff in the  region. Answer them as "
              "yourself; your reply shows in that character's speech bubble");
    EXPECT_TRUE(via_npc({{"via_npc", {{"name", "Mo"}}}}).find("as Mo, the character you staff in the home town.") !=
                std::string::npos);
    EXPECT_EQ(either("", "b"), "b");
}

TEST(Notes, FailedNudges) {
    EXPECT_EQ(failed_nudge_output("boom"),
              "The reviewer was asked for a verdict again, but that follow-up failed: boom");
    EXPECT_FALSE(failed_nudge_settles(false, "exit status 1"));
    EXPECT_TRUE(failed_nudge_settles(true, "exit status 1"));
    EXPECT_FALSE(failed_nudge_settles(true, "Stopped by the owner."));
}

inbox::InboxItem inbox(std::int64_t id, std::string kind, json payload) {
    inbox::InboxItem i;
    i.id = id;
    i.kind = std::move(kind);
    i.payload = std::move(payload);
    return i;
}

TEST(Origins, TheRequestAQuestionIsAbout) {
    quests::AgentTask open{.id = core::new_uuid(), .title = "Fix login", .description = " Users get 500 ", .status = "todo"};
    quests::AgentTask done{.id = core::new_uuid(), .title = "Old", .status = "done"};
    std::vector<quests::AgentTask> quests = {open, done};
    auto open_id = core::to_string(open.id);

    auto message = inbox(1, "message", {{"from_owner", true}, {"body", std::string(2500, 'x')}, {"message_id", "ch42"}});
    auto attachment_only = inbox(2, "message", {{"from_owner", true}, {"attachments", {1}}, {"message_id", 9}});
    auto no_ref = inbox(3, "message", {{"from_owner", true}, {"attachments", {1}}});
    auto assigned = inbox(4, "task.assigned", {{"task_id", open_id}, {"brief", "Users get 500"}});
    auto mention = inbox(5, "channel.mention", {{"from_owner", true}, {"channel_id", core::to_string(core::new_uuid())},
                                                {"message_id", 7}, {"body", "help"}});
    auto about_done = inbox(6, "message", {{"from_owner", true}, {"body", "more"}, {"task_id", core::to_string(done.id)}});

    auto only = clarification_origin({message}, quests, std::nullopt);
    ASSERT_TRUE(only);
    EXPECT_EQ((*only)["request"].get<std::string>().size(), 2000u);
    EXPECT_EQ((*only)["message_id"], "ch42");
    EXPECT_EQ((*only)["task_id"], nullptr);
    EXPECT_EQ((*only)["source_inbox_id"], 1);

    EXPECT_EQ((*clarification_origin({attachment_only}, quests, " "))["request"], "(attachment-only message)");
    EXPECT_FALSE(clarification_origin({no_ref}, quests, std::nullopt));

    auto quest = clarification_origin({assigned}, quests, std::nullopt);
    ASSERT_TRUE(quest);
    EXPECT_EQ((*quest)["request"], "Fix login\n\nUsers get 500") << "a brief equal to the description adds nothing";
    EXPECT_EQ((*quest)["resume"], nullptr);

    auto channel = clarification_origin({mention}, quests, std::nullopt);
    ASSERT_TRUE(channel);
    EXPECT_EQ((*channel)["clarification_channel"]["root_id"], 7);
    auto in_root = mention;
    in_root.payload["reply_to"] = 0;
    EXPECT_FALSE(clarification_origin({in_root}, quests, std::nullopt));

    auto finished = clarification_origin({about_done}, quests, std::nullopt);
    EXPECT_EQ((*finished)["task_id"], nullptr);
    EXPECT_EQ((*finished)["context_task_id"], core::to_string(done.id));

    std::vector<inbox::InboxItem> two = {message, assigned};
    EXPECT_FALSE(clarification_origin(two, quests, std::nullopt)) << "two candidates and no source";
    EXPECT_EQ((*clarification_origin(two, quests, "quest:" + open_id))["task_id"], open_id);
    EXPECT_EQ((*clarification_origin(two, quests, " msg:ch42 "))["source_inbox_id"], 1);
    EXPECT_FALSE(clarification_origin({message}, quests, "msg:ch43")) << "a source names another item";
    EXPECT_FALSE(clarification_origin({inbox(7, "task.assigned", {{"task_id", open_id}, {"clarification_continuation", nullptr}})},
                                      quests, std::nullopt));

    std::vector<Action> asks = {Ask{.text = "Which?", .clarify_request = true, .clarify_source = "quest:" + open_id},
                                Ask{.text = "Again?", .clarify_request = true, .clarify_source = "quest:" + open_id},
                                Ask{.text = "Not a clarification"}};
    EXPECT_EQ(clarification_targets(asks, two, quests), std::vector<Uuid>{open.id});
}

TEST(Origins, ContinuationPreviewIsCut) {
    std::string brief;
    for (int i = 0; i < 12001; ++i) brief += "\u00e9";
    auto item = inbox(1, "task.assigned", {{"task_id", core::to_string(core::new_uuid())},
                                           {"clarification_continuation", core::to_string(core::new_uuid())},
                                           {"clarification_status", "todo"},
                                           {"resume", true},
                                           {"brief", brief}});
    auto preview = clarification_continuation_preview(item);
    ASSERT_TRUE(preview);
    EXPECT_EQ(*preview, brief.substr(0, 24000));
    EXPECT_FALSE(clarification_continuation_preview(inbox(2, "message", {{"body", "x"}})));
}

}  // namespace
}  // namespace nubo::prompts
