// The actions block of a main-conversation turn: which entries are carried out, the sentences that
// tell the agent about the others, and the drafts it holds for its person.
#include "agent/src/world/prompts/actions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::prompts {
namespace {

std::string with_block(const std::string& body) { return "Sure.\n<!-- actions\n" + body + "\nactions -->"; }

TEST(Actions, ReplyAndActionsWithTheirProblems) {
    auto plain = split_actions("  just text \n");
    EXPECT_EQ(plain.first, "just text");
    EXPECT_TRUE(plain.second.empty());
    EXPECT_TRUE(action_problems("just text").empty());

    auto empty = split_actions(with_block("[]"));
    EXPECT_EQ(empty.first, "Sure.");
    EXPECT_TRUE(empty.second.empty());
    EXPECT_TRUE(action_problems(with_block("[]")).empty());

    auto object = with_block(R"({"type":"reply","text":"hi"})");
    EXPECT_TRUE(split_actions(object).second.empty());
    auto not_list = action_problems(object);
    ASSERT_EQ(not_list.size(), 1u);
    EXPECT_TRUE(not_list[0].starts_with("Your actions block is not a valid JSON list (")) << not_list[0];
    EXPECT_TRUE(not_list[0].ends_with("), so none of its actions ran. Send the actions again.")) << not_list[0];

    auto mixed = with_block(R"([{"type":"reply","text":"hi"},{"type":"nope"},{}])");
    auto [reply, actions] = split_actions(mixed);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(std::get<Reply>(actions[0]).text, "hi");
    auto problems = action_problems(mixed);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_TRUE(problems[0].starts_with("Action 2 (type nope) was ignored: ")) << problems[0];
    EXPECT_NE(problems[0].find("nope"), std::string::npos);
    EXPECT_TRUE(problems[0].ends_with(". Send it again in the right shape.")) << problems[0];
    EXPECT_TRUE(problems[1].starts_with("Action 3 (type none) was ignored: ")) << problems[1];
}

TEST(Actions, BlankTextIsReportedOnlyWhereItMatters) {
    auto asked = with_block(R"([{"type":"ask","text":"   "},{"type":"reply","text":" "},{"type":"status","text":""}])");
    EXPECT_EQ(split_actions(asked).second.size(), 3u);
    auto problems = action_problems(asked);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "Action 1 (type ask) was ignored: it has no text. Send it again in the right shape.");
}

TEST(Actions, EntriesAreReadStrictly) {
    struct Case {
        const char* entry;
        bool readable;
    };
    const Case cases[] = {
        {R"({"type":"start_task","brief":"b"})", false},  // no task_id
        {R"({"type":"start_task","task_id":"t","time_limit_minutes":"90"})", false},
        {R"({"type":"start_task","task_id":"t","time_limit_minutes":1.5})", false},
        {R"({"type":"start_task","task_id":"t","time_limit_minutes":90,"review":null})", true},
        {R"({"type":"start_task","task_id":"t","pace":3})", false},
        {R"({"type":"start_task","task_id":"t","pace":"leisurely","whatever":1})", true},
        {R"({"type":"ask","text":"q","clarify_request":"true"})", false},
        {R"({"type":"ask","text":"q","clarify_request":null})", false},
        {R"({"type":"ask","text":"q","choices":["a",1]})", false},
        {R"({"type":"Reply","text":"hi"})", false},
        {R"({"type":"reply","text":null})", false},
        {R"({"type":"reply","text":"hi","next":null})", false},
        {R"({"type":"drafts","text":"d","items":[{"body":"b","line":"3"}]})", false},
        {R"({"type":"drafts","text":"d","items":[{"body":null}]})", false},
        {R"({"type":"drafts","text":"d","items":[{"to":null,"body":"b"}]})", true},
        {R"(["type","reply"])", false},
    };
    for (const auto& c : cases) {
        auto output = with_block(std::string("[") + c.entry + "]");
        EXPECT_EQ(split_actions(output).second.size(), c.readable ? 1u : 0u) << c.entry;
        EXPECT_EQ(action_problems(output).empty(), c.readable) << c.entry;
    }

    auto read = split_actions(with_block(
        R"([{"type":"ask","text":"q"},{"type":"start_task","task_id":"t","plan_first":true,"attempts":2,"executor":{"model":"m"},"reviewer":"fable"}])"));
    ASSERT_EQ(read.second.size(), 2u);
    EXPECT_FALSE(std::get<Ask>(read.second[0]).clarify_request);
    const auto& start = std::get<StartTask>(read.second[1]);
    EXPECT_EQ(start.options.plan_first, true);
    EXPECT_EQ(start.options.attempts, 2);
    EXPECT_EQ(start.options.executor, nlohmann::json({{"model", "m"}}));
    EXPECT_EQ(start.reviewer, nlohmann::json("fable"));
}

TEST(Actions, ARepeatedKeyKeepsItsLaterValue) {
    auto [reply, actions] = split_actions(with_block(R"([{"type":"reply","text":"first","text":"second"}])"));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(std::get<Reply>(actions[0]).text, "second");
}

TEST(Actions, ReasonsAreCutTo160Characters) {
    std::string kind(300, 'k');
    auto problems = action_problems(with_block(R"([{"type":")" + kind + R"("}])"));
    ASSERT_EQ(problems.size(), 1u);
    auto prefix = "Action 1 (type " + kind + ") was ignored: ";
    auto suffix = std::string(". Send it again in the right shape.");
    ASSERT_TRUE(problems[0].starts_with(prefix));
    EXPECT_EQ(problems[0].size(), prefix.size() + 160 + suffix.size());
}

TEST(Actions, CleanDraftsAndTheirBody) {
    std::vector<Draft> drafts;
    drafts.push_back(Draft{.body = "  "});
    for (int i = 0; i < 25; ++i) drafts.push_back(Draft{.body = "body " + std::to_string(i)});
    auto cleaned = clean_drafts(drafts);
    ASSERT_EQ(cleaned.size(), 20u) << "blank bodies do not count";
    EXPECT_EQ(cleaned.front().body, "body 0");

    auto comment = clean_drafts({Draft{.to = "  ",
                                       .subject = " Re \u2014 plan ",
                                       .body = " Looks off \u2014 check ",
                                       .pr = " #12 ",
                                       .path = " src/a.cpp ",
                                       .line = 7,
                                       .start_line = 7,
                                       .side = " right ",
                                       .diff = "\n@@ -1 +1 @@\n"}})
                       .front();
    EXPECT_EQ(comment.to, std::nullopt);
    EXPECT_EQ(comment.subject, "Re - plan");
    EXPECT_EQ(comment.body, "Looks off - check");
    EXPECT_EQ(comment.pr, "#12");
    EXPECT_EQ(comment.path, "src/a.cpp");
    EXPECT_EQ(comment.line, 7);
    EXPECT_EQ(comment.start_line, std::nullopt) << "a range needs two lines";
    EXPECT_EQ(comment.side, "RIGHT");
    EXPECT_EQ(comment.diff, "@@ -1 +1 @@");
    auto no_line = clean_drafts({Draft{.body = "b", .line = 0, .start_line = -1, .side = "up"}}).front();
    EXPECT_EQ(no_line.line, std::nullopt);
    EXPECT_EQ(no_line.start_line, std::nullopt);
    EXPECT_EQ(no_line.side, std::nullopt);

    EXPECT_EQ(drafts_body(" Two \u2014 drafts ", {}), "Two - drafts");
    EXPECT_EQ(drafts_body("Two", {comment, Draft{.to = "Ann", .subject = "Hi", .body = "Hello"}}),
              "Two\n\n**Draft 1** review comment on src/a.cpp:7 in #12: Re - plan\nLooks off - check"
              "\n\n**Draft 2** to Ann: Hi\nHello");
}

TEST(Actions, DraftsAreWrittenInTheirOwnKeyOrder) {
    EXPECT_EQ((Draft{.body = "b"}).to_json(), R"({"to":null,"subject":null,"body":"b"})");
    EXPECT_EQ((Draft{.to = "t", .body = "b", .path = "p", .line = 3, .side = "LEFT"}).to_json(),
              R"({"to":"t","subject":null,"body":"b","path":"p","line":3,"side":"LEFT"})");
}

TEST(Actions, AskingBlockNamesTheLead) {
    auto block = asking_block("Ada", std::nullopt);
    EXPECT_TRUE(block.starts_with("[asking Ada] When you have the ask_agent tool and are unsure about something Ada "
                                  "would know"));
    EXPECT_NE(block.find("At most 5 questions per run. A decision from Ada is never your person's approval."),
              std::string::npos);
    EXPECT_TRUE(asking_block("Ada", "").ends_with("\nAlready decided in this quest (do not ask again):\n"));
    EXPECT_TRUE(asking_block("Ada", "- use X").ends_with("(do not ask again):\n- use X"));
}

}  // namespace
}  // namespace nubo::prompts
