// Reviews and judges of quests: their prompts, their verdicts and picks, fix rounds, plans,
// questions before big work, and whether a run's output still lacks its block.
#include "agent/src/world/prompts/clarify.hpp"
#include "agent/src/world/prompts/review.hpp"
#include "agent/src/world/prompts/verdict.hpp"

#include "agent/tests/prompts/snapshot.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::prompts {
namespace {

using nlohmann::json;

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string verdict_block(const std::string& body) { return "Looked.\n<!-- verdict\n" + body + "\nverdict -->"; }

quests::AgentTask quest(std::optional<std::string> repo = "a/b", std::optional<std::string> description = "Users get 500") {
    return quests::AgentTask{.id = core::new_uuid(), .title = "Fix login", .description = description, .repo = repo};
}

TEST(Verdicts, ReviewVerdictsAndFixRounds) {
    auto capital = verdict_block(R"({"verdict":"Approve"})");
    ASSERT_TRUE(parse_verdict(capital));
    EXPECT_FALSE(readable_verdict(capital));
    EXPECT_FALSE(parse_verdict(verdict_block(R"({"verdict":"changes","findings":null})")));
    EXPECT_FALSE(parse_verdict(verdict_block(R"({"verdict":"changes","findings":"x"})")));
    EXPECT_FALSE(parse_verdict(verdict_block(R"({"summary":"x"})")));

    struct Case {
        const char* findings;
        bool wants_fix;
    };
    const Case cases[] = {
        {"[]", false},
        {R"([{"severity":" LOW "},{"severity":"low"}])", false},
        {R"([{"severity":"low"},{"path":"x"}])", true},
        {R"(["plain text"])", true},
        {R"([{"severity":""}])", true},
    };
    for (const auto& c : cases) {
        auto v = readable_verdict(verdict_block(std::string(R"({"verdict":"changes","findings":)") + c.findings + "}"));
        ASSERT_TRUE(v) << c.findings;
        EXPECT_EQ(v->wants_fix(), c.wants_fix) << c.findings;
        EXPECT_EQ(requests_changes(json{{"verdict", "changes"}, {"findings", json::parse(c.findings)}}), c.wants_fix);
    }
    EXPECT_FALSE(readable_verdict(verdict_block(R"({"verdict":"changes"})"))->wants_fix());
    EXPECT_FALSE(requests_changes(std::nullopt));
    EXPECT_FALSE(requests_changes(json{{"verdict", "changes"}}));
    EXPECT_FALSE(requests_changes(json{{"verdict", "approve"}, {"findings", {{{"severity", "high"}}}}}));

    auto stored = no_verdict("");
    EXPECT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored["verdict"], "no verdict");
    EXPECT_EQ(stored["summary"], "");
    EXPECT_EQ(stored["cause"], "no_verdict");
}

TEST(Verdicts, Picks) {
    const std::vector<std::int16_t> candidates = {1, 2, 3};
    struct Case {
        const char* winner;
        std::optional<std::int16_t> pick;
    };
    const Case cases[] = {
        {"2", 2},          {"4", std::nullopt},        {R"("Attempt 3")", 3},       {"2.0", std::nullopt},
        {R"("2 of 3")", std::nullopt}, {"70000", std::nullopt}, {R"("-2")", 2}, {R"("none")", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_pick(verdict_block(std::string(R"({"verdict":"approve","winner":)") + c.winner + "}"), candidates),
                  c.pick)
            << c.winner;
    EXPECT_EQ(parse_pick(verdict_block(R"({"verdict":"pick"})"), candidates), std::nullopt);
    EXPECT_EQ(parse_pick("no block", candidates), std::nullopt);
}

TEST(Verdicts, FixRoundSnapshotAndRepositoryLines) {
    testing::expect_snapshot("review_fix", review_fix(quest(), "/q/fix-login", "{\n  \"verdict\": \"changes\"\n}", 2));
    auto without = review_fix(quest(std::nullopt, std::nullopt), "/q", "f", 1);
    EXPECT_TRUE(has(without, "Task: Fix login\n\n\nQuest folder: /q\nNo repository is set on this quest"));
    EXPECT_FALSE(has(without, "Do not push branches"));
    EXPECT_TRUE(has(without, "remaining work.  Use the TMPDIR"));
    EXPECT_TRUE(without.ends_with("\nreport -->"));
}

TEST(ReviewPrompts, ReviewerAndJudge) {
    auto task = quest();
    testing::expect_snapshot("review", review(task, "develop") + executor_checks(std::nullopt));
    EXPECT_TRUE(has(review(task, "develop"), "git diff origin/develop...HEAD"));
    EXPECT_TRUE(has(review(quest(std::nullopt, std::nullopt), "main"), "Task: Fix login\n\n\nThere is no repository."));

    std::string checks = "[";
    for (int i = 0; i < 31; ++i) checks += std::string(i ? "," : "") + R"({"check":"c)" + std::to_string(i) + R"("})";
    checks += R"(,"plain",{"how":"make","result":"pass"},7])";
    auto listed = executor_checks("<!-- report\n{\"status\":\"done\",\"checks\":" + checks + "}\nreport -->");
    EXPECT_TRUE(listed.starts_with("\nThe author reported the checks below."));
    EXPECT_TRUE(has(listed, "\n- c29"));
    EXPECT_FALSE(has(listed, "- c30"));
    EXPECT_EQ(executor_checks("<!-- report\n{\"status\":\"done\",\"checks\":[{},\"s\",{\"how\":\"make\",\"result\":\"ok\"},1]}"
                              "\nreport -->"),
              "\nThe author reported the checks below. Treat their exact results as evidence to assess, then "
                  "independently run the focused checks most likely to expose a substantive problem. Prioritize "
                  "missing, failed or stale coverage and paths at risk from the change. Rerun broad checks when the "
                  "change or repository instructions require them. Say in the summary what you ran and what happened. "
                  "A relevant check that fails, could not be run for a reason the author controls, or leaves a "
                  "substantive part of the task unverified is a finding.\n- \n- s\n-  (how: make) [author says: ok]\n- 1");
    EXPECT_EQ(executor_checks("no report"), executor_checks(std::nullopt));

    Report summarized;
    summarized.summary = "  Done well.  ";
    Report checked;
    checked.summary = " ";
    checked.checks = {json{{"check", "tests"}}};
    std::vector<AttemptBrief> attempts = {{"a1", "codex gpt-5", summarized, 1},
                                          {"a2", "claude opus", checked, 2},
                                          {"a3", "omp m", std::nullopt, 3}};
    auto judge = compare(task, "main", attempts);
    testing::expect_snapshot("compare", judge);
    EXPECT_TRUE(has(judge, "- Attempt 2 (claude opus), directory a2\n  Its checks: {\"check\":\"tests\"}\n- Attempt 3"));
    EXPECT_TRUE(has(judge, "where winner is one of 1, 2, 3:\n<!-- verdict\n"));

    EXPECT_EQ(task_from("{title}|{description}|{working_dir}|{repo_line}", task, "/q"),
              "Fix login|Users get 500|/q|Repository: a/b (branch already checked out in the quest folder)");
}

TEST(ReviewPrompts, Plans) {
    auto plan = "Here is the plan.\n<!-- plan\n{\"summary\":\"Do it \u2014 fast\",\"steps\":[\" one \",\"\",2,\"two\"],"
                "\"risks\":[\"r\"],\"checks\":[]}\nplan -->";
    EXPECT_EQ(plan_text(plan), "Do it - fast\n\n1. one\n2. two\n\n**Risks**\n- r");
    EXPECT_TRUE(has_plan(plan));
    EXPECT_EQ(plan_text("<!-- plan\n{\"steps\":[\"a\"]}\nplan -->"), "1. a");
    EXPECT_EQ(plan_text("Intro \u2014 x\n<!-- plan\n{\"other\":1}\nplan -->"), "Intro - x");
    EXPECT_EQ(plan_text("Intro\n<!-- plan\nnot json\nplan -->"), "Intro\n\nnot json");
    EXPECT_EQ(plan_text("  no block  "), "no block");
    EXPECT_FALSE(has_plan("<!-- plan\n{\"summary\":\" \",\"steps\":[\" \"]}\nplan -->"));
    EXPECT_FALSE(has_plan("<!-- plan\n[1]\nplan -->"));
}

TEST(ReviewPrompts, ContractOpen) {
    const std::string report = "<!-- report\n{\"status\":\"done\"}\nreport -->";
    runs::AgentSession task_session{.role = "task", .status = "active"};
    auto prework = task_session;
    prework.asked_by = json{{"before_big_work_phase", "pending"}};
    auto planning = task_session;
    planning.plan_state = "planning";
    auto judged = task_session;
    judged.asked_by = json{{"compare", json::array()}};
    auto stored = task_session;
    stored.summary = R"({"status":"done"})";

    struct Case {
        const char* name;
        std::string kind;
        runs::AgentSession session;
        std::string output;
        bool open;
    };
    const Case cases[] = {
        {"a task with a status", "task", task_session, report, false},
        {"a task without a report", "task", task_session, "done", true},
        {"a task whose report has no status", "task", task_session, "<!-- report\n{}\nreport -->", true},
        {"a prework task", "task", prework, report, true},
        {"a planning task", "task", planning, "done", false},
        {"a follow-up of a finished session", "followup", runs::AgentSession{.role = "task", .status = "done"}, "x",
         false},
        {"a follow-up without any report", "followup", task_session, "x", true},
        {"a follow-up with a stored report", "followup", stored, "x", false},
        {"a review with a verdict", "review", task_session, verdict_block(R"({"verdict":"changes"})"), false},
        {"a review with an odd verdict", "review", task_session, verdict_block(R"({"verdict":"meh"})"), true},
        {"a judge without a verdict", "review", judged, "x", false},
        {"a turn", "turn", task_session, "x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(contract_open(c.kind, c.session, c.output), c.open) << c.name;
}

TEST(Clarify, QuestionsBeforeBigWork) {
    auto one_line = parse_clarification(R"(Unsure. <!-- clarify {"text":"1. Which?","choices":["a"]} clarify -->)");
    ASSERT_TRUE(one_line);
    EXPECT_EQ(one_line->text, "1. Which?");
    EXPECT_EQ(one_line->choices, std::vector<std::string>{"a"});
    auto six = parse_clarification(
        "<!-- clarify\n{\"text\":\"q\",\"choices\":[\"one\",\"  \",\"three\",\"four\",\"five\",\"six\"]}\nclarify -->");
    ASSERT_TRUE(six);
    EXPECT_EQ(six->choices, (std::vector<std::string>{"one", "three", "four", "five"}));
    EXPECT_FALSE(parse_clarification("<!-- clarify\n{\"text\":\" \",\"choices\":[\"a\"]}\nclarify -->"));
    EXPECT_FALSE(parse_clarification("<!-- clarify\n{\"text\":\"q\",\"choices\":[1]}\nclarify -->"));
    EXPECT_TRUE(parse_clarification("<!-- clarify\n{\"text\":\"q\"}\nclarify -->")->choices.empty());

    std::string long_text;
    for (int i = 0; i < 1250; ++i) long_text += "a\u2014";
    auto cut = parse_clarification("<!-- clarify\n{\"text\":\"" + long_text + "\",\"choices\":[\"" +
                                   std::string(150, 'c') + "\"]}\nclarify -->");
    ASSERT_TRUE(cut);
    EXPECT_GT(core::text::count_code_points(cut->text), 2000u) << "cut to 2000 first, then the dashes grow";
    EXPECT_EQ(cut->choices.front(), std::string(120, 'c'));
}

}  // namespace
}  // namespace nubo::prompts
