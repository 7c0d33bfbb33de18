// The report a task session ends with: its three written forms, its stored form, and the questions
// asked of it.
#include "agent/src/world/prompts/report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::prompts {
namespace {

using nlohmann::json;

TEST(Report, TheLastBlockWinsAndRawLineFeedsAreRepaired) {
    auto output = "A\n<!-- report\n{\"status\":\"done\"}\nreport -->\nB\n<!-- report\n{\"status\":\"blocked\"}\nreport -->";
    auto report = parse_report(output);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, "blocked");
    auto raw = parse_report("<!-- report\n{\"status\":\"done\",\"summary\":\"one\ntwo\"}\nreport -->");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->summary, "one\ntwo");
}

TEST(Report, TheThreeForms) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::string> status;
    };
    const Case cases[] = {
        {"YAML in a report block is no report", "<!-- report\nstatus: done\nsummary: ok\nreport -->", std::nullopt},
        {"YAML in a fence under a bold heading", "**Report:**\n```yaml\nstatus: done\nsummary: ok\n```", "done"},
        {"JSON in a fence labelled report", "```report\n{\"status\": \"blocked\"}\n```", "blocked"},
        {"a fenced report needs a status", "## Report\n```json\n{\"summary\": \"x\"}\n```", std::nullopt},
        {"YAML between comment lines", "text\n<!-- REPORT -->\nstatus: done\nsummary: |\n  fine\n<!-- /report -->", "done"},
        {"key lines between comment lines",
         "<!-- report -->\n\nstatus: done\nsummary: first\nsecond line\ndecisions: [\"a\"]\n<!-- /report -->", "done"},
        {"a capitalised key line first spoils the form", "<!-- report -->\nStatus: done\n<!-- /report -->", std::nullopt},
        {"nothing at all", "just words", std::nullopt},
    };
    for (const auto& c : cases) {
        auto report = parse_report(c.output);
        EXPECT_EQ(report ? report->status : std::nullopt, c.status) << c.name;
        EXPECT_EQ(report.has_value(), c.status.has_value()) << c.name;
    }
    auto lines = parse_report("<!-- report -->\nsummary: first\nsecond line\nstatus: done\n<!-- /report -->");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->summary, "first\nsecond line");
    auto yaml = parse_report("**Report:**\n```yaml\nstatus: done\nfindings: [a, b]\n```");
    ASSERT_TRUE(yaml);
    EXPECT_EQ(yaml->findings, "[\"a\",\"b\"]");
}

TEST(Report, FieldsAreReadLeniently) {
    auto empty = parse_report("<!-- report\n{}\nreport -->");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Report{});
    auto wrong = report_from_value({{"status", 3}, {"summary", "s"}, {"decisions", "only one"}, {"followups", nullptr},
                                    {"repo_notes", " "}, {"checks", {{"check", "c"}}}, {"synthesized", "yes"}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, std::nullopt);
    EXPECT_EQ(wrong->summary, "s");
    EXPECT_EQ(wrong->decisions, std::vector<std::string>{"only one"});
    EXPECT_TRUE(wrong->followups.empty());
    EXPECT_TRUE(wrong->repo_notes.empty());
    ASSERT_EQ(wrong->checks.size(), 1u);
    EXPECT_FALSE(wrong->synthesized);
    EXPECT_FALSE(report_from_value(json("done")));

    auto milestones = lenient_milestones(json::array({1, "Ship it", {{"number", 3}}, 0, nullptr, 2.5, -1}));
    EXPECT_EQ(milestones, (std::vector<MilestoneRef>{{1}, {std::string("Ship it")}, {3}}));
    EXPECT_EQ(lenient_milestones(json("## 2")), std::vector<MilestoneRef>{{2}});
    EXPECT_EQ(lenient_milestones(json("-4")), std::vector<MilestoneRef>{{std::string("-4")}});
    EXPECT_EQ(lenient_milestones(json{{"title", "x"}, {"number", "y"}}), std::vector<MilestoneRef>{{std::string("y")}});
}

TEST(Report, AStoredReportReadsBackEqual) {
    Report r;
    r.status = "done";
    r.proceed_without_plan = true;
    r.summary = "Fixed \"it\"";
    r.decisions = {"a"};
    r.pr_url = "https://github.com/a/b/pull/3";
    r.milestones_done = {{2}, {std::string("Tests")}};
    r.checks = {json{{"check", "c"}, {"result", "pass"}}, json("plain")};
    r.review_comments = {json{{"path", "x"}}};
    r.findings = "";
    r.repo_notes = {"uses make"};
    auto text = r.to_json();
    EXPECT_TRUE(text.starts_with(R"({"status":"done","proceed_without_plan":true,"summary":"Fixed \"it\"","decisions":["a"],"followups":[],"pr_title":null)"))
        << text;
    EXPECT_EQ(stored_report(text), r);
    EXPECT_EQ(Report{}.to_json(),
              R"({"status":null,"summary":null,"decisions":[],"followups":[],"pr_title":null,"pr_body":null,)"
              R"("pr_url":null,"commit_message":null,"milestones_done":[],"checks":[]})");
    EXPECT_EQ(stored_report(std::nullopt), std::nullopt);
    EXPECT_EQ(stored_report("not json"), std::nullopt);
    EXPECT_EQ(r.milestone_titles(), std::vector<std::string>{"Tests"});
    EXPECT_EQ(r.milestone_positions(), std::vector<std::int32_t>{2});
}

TEST(Report, PullRequestAndOutputs) {
    auto with_url = [](std::string url) {
        Report r;
        r.pr_url = std::move(url);
        return r;
    };
    EXPECT_EQ(with_url(" https://github.com/a/b/pull/12 ").reported_pr("a/b"),
              (std::pair<std::string, std::int32_t>{"https://github.com/a/b/pull/12", 12}));
    EXPECT_FALSE(with_url("https://github.com/a/b/pull/12/").reported_pr("a/b"));
    EXPECT_FALSE(with_url("https://github.com/a/b/pull/12/files").reported_pr("a/b"));
    EXPECT_FALSE(with_url("https://github.com/a/c/pull/12").reported_pr("a/b"));
    EXPECT_FALSE(Report{}.reported_pr("a/b"));

    json value = {{"outputs",
                   {"report:1", "`/tmp/a`", "notes.txt", {{"path", 3}, {"url", "https://x"}}, "report:1", "quest:q",
                    "~/b", "http://c", "/d", "/e", "/f"}}};
    EXPECT_EQ(report_outputs(value),
              (std::vector<std::string>{"report:1", "/tmp/a", "https://x", "quest:q", "~/b", "http://c", "/d", "/e"}));
    EXPECT_EQ(report_outputs({{"outputs", "/only"}}), std::vector<std::string>{"/only"});
    EXPECT_TRUE(report_outputs({{"outputs", 3}}).empty());
}

TEST(Report, SynthesizedFromTheLastMessage) {
    auto empty = Report::synthesize("  ", std::nullopt);
    EXPECT_EQ(empty.status, "blocked");
    EXPECT_TRUE(empty.synthesized);
    EXPECT_EQ(empty.summary,
              "It ended without the report block, so the Nubo saved its work and wrote this from its last message "
              "(report: synthesized). Check the work before merging.\n\nLast message:\n(empty)");
    auto long_one = Report::synthesize(std::string(500, 'a') + std::string(1500, 'b'), " 2 files changed ");
    EXPECT_TRUE(long_one.summary->ends_with("Last message:\n..." + std::string(1500, 'b') +
                                            "\n\nWork in the worktree:\n2 files changed"));
}

}  // namespace
}  // namespace nubo::prompts
