// Context budgets and the hand-off that opens a fresh session.
#include "shared/src/context_budget/context_budget.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace nubo::context_budget {
namespace {

using nlohmann::json;

TEST(ContextBudget, Budgets) {
    ::unsetenv("WORLD_COMPACT_TOKENS");
    EXPECT_EQ(budget("claude", "opus"), 170'000);
    EXPECT_EQ(request_budget_with("task", 100'000, std::nullopt), 83'616);
    EXPECT_EQ(budget("cursor", "auto"), 140'000);
    struct Case {
        const char* value;
        std::int64_t budget;
        std::optional<std::int64_t> compact;
    } cases[] = {
        {" 100000 ", 100'000, 100'000}, {"300000", 170'000, 170'000}, {"word", 170'000, 170'000},
        {"0", 170'000, std::nullopt},   {"-5", 170'000, 170'000},     {"+50000", 50'000, 50'000},
    };
    for (auto c : cases) {
        ::setenv("WORLD_COMPACT_TOKENS", c.value, 1);
        EXPECT_EQ(budget("claude", "opus"), c.budget) << c.value;
        EXPECT_EQ(main_compact_limit("claude", "opus"), c.compact) << c.value;
    }
    ::unsetenv("WORLD_COMPACT_TOKENS");
    EXPECT_EQ(request_budget_with("followup", 1'000'000, std::nullopt), 700'000);
    EXPECT_EQ(request_budget_with("followup", std::nullopt, std::nullopt), 140'000);
    EXPECT_EQ(request_budget_with("task", 1'000'000, std::nullopt), 850'000);
    EXPECT_EQ(request_budget_with("task", 1'000'000, 900'000), 850'000);
    EXPECT_EQ(need(-5, 10), 2);
    EXPECT_FALSE(fits_fresh(400'000, 140'000));
    EXPECT_TRUE(fits_fresh(399'996, 140'000));
}

TEST(ContextBudget, RunKinds) {
    EXPECT_FALSE(checks_before_sending("task", false, true));
    EXPECT_TRUE(checks_before_sending("quick", false, true));
    EXPECT_FALSE(checks_before_sending("quick", true, true));
    EXPECT_FALSE(checks_before_sending("quick", false, false));
    EXPECT_TRUE(recovers("aside"));
    EXPECT_FALSE(recovers("publish"));
}

TEST(ContextBudget, ContextLines) {
    struct Case {
        std::string path;
        json note;
        std::optional<std::string> line;
    } cases[] = {
        {"native", {{"need", 123456}, {"budget", 170000}},
         "Context: compacted the session before this request (about 123 thousand tokens against a budget of 170 "
         "thousand)."},
        {"native", {{"need", 1.5}, {"budget", 170000}}, "Context: compacted the session before this request."},
        {"recovery", {{"recovers", "abcdefgh1234"}, {"recovered_by", "zzzzzzzzzz"}},
         "Context: continues run abcdefgh once in a fresh session after it ran out of context."},
        {"recovery", {{"recovers", 7}, {"action", "compact"}},
         "Context: this turn ran out of context, so the main session was queued to compact."},
        {"recovery", "not an object", "Context: recovered after running out of context."},
        {"checkpoint", {{"recovered_by", "0123456789"}},
         "Context: continued in a fresh session from a checkpoint before this request. It ran out of context and "
         "continues in run 01234567."},
        {"", {{"recovered_by", "0123456789"}}, std::nullopt},
        {"other", json::object(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(context_line(c.path, c.note), c.line) << c.path << c.note;
}

TEST(ContextBudget, Texts) {
    EXPECT_EQ(report_block("a <!-- report x report --> b <!-- report y"), "<!-- report y");
    EXPECT_EQ(report_block("a <!-- report x report --> tail report -->"), "<!-- report x report -->");
    EXPECT_EQ(report_block("none"), std::nullopt);
    EXPECT_EQ(clip("  abc  ", 2), "ab [...]");
    EXPECT_EQ(clip("abc", 3), "abc");
    EXPECT_EQ(clip_tail("abcdef", 3), "[...] def");
    EXPECT_EQ(step_line("  ", "two\n\n   words"), "two words");
    EXPECT_EQ(step_line(" Bash ", "git   push"), "Bash: git push");
    EXPECT_EQ(step_line(std::nullopt, std::string(300, 'x')), std::string(200, 'x') + " [...]");
    // Read newest first, told oldest first.
    EXPECT_EQ(message_refs({*core::parse_uuid("0123abcd-ffff-4000-8000-000000000000"),
                            *core::parse_uuid("9876FEDC-0000-4000-8000-000000000000")}),
              (std::vector<std::string>{"msg:9876fedc", "msg:0123abcd"}));
    EXPECT_EQ(step_lines({{"Edit", "b.cpp"}, {std::nullopt, "looked  around"}}),
              (std::vector<std::string>{"looked around", "Edit: b.cpp"}));
    EXPECT_EQ(pr_line("u", PrState::merged), "Pull request for this quest is already merged: u");
    EXPECT_TRUE(checkpoint_intro("Ada", "claude", 180'500, 170'000)
                    .starts_with("[context checkpoint] You are Ada. This session's context reached about 180 thousand "
                                 "tokens, over the 170 thousand this model can safely take, so Nubo continued it in a "
                                 "fresh claude session."));
    EXPECT_NE(recovery_intro("Ada", "codex").find("in a fresh codex session."), std::string::npos);
}

const std::string kClosing =
    "Do not repeat side effects that already happened: pushes, merges, pull request comments, messages and reports "
    "listed above or visible in git and on GitHub. Check first, then carry on from where the work stopped.";

TEST(ContextBudget, Handoffs) {
    EXPECT_EQ(Handoff{}.render(), "[already done]\n" + kClosing);

    Handoff h;
    h.head = "  Opening  ";
    h.done = {"pushed the branch"};
    h.posted = {"hello", "bye"};
    h.steps = {"Bash: git push"};
    h.conversation = {{"line one\nline two", "answer"}};
    h.first_brief = "  the brief ";
    h.worktree = " ";
    h.last_report = "<!-- report x report -->";
    h.note = " note ";
    h.latest = {{"[latest]", "do it"}};
    EXPECT_EQ(h.render(),
              "Opening\n\n[the quest brief, as first given]\nthe brief\n\n"
              "[your last report: decisions, follow-ups and checks]\n<!-- report x report -->\n\n"
              "[the conversation so far, oldest first]\n> line one\n> line two\nanswer\n\n"
              "[already done]\n- pushed the branch\n- Messages already posted: hello, bye\n"
              "Steps the last run already took, newest last. Some may have changed things outside this session (a "
              "push, a merge, a message), so check before you repeat any of them:\n  - Bash: git push\n" +
                  kClosing + "\n\nnote\n\n[latest]\ndo it");

    Handoff big;
    big.head = std::string(12'000, 'h');
    big.worktree = std::string(5'000, 'w');
    big.last_report = std::string(5'000, 'r');
    big.done = std::vector<std::string>(100, std::string(100, 'd'));
    big.conversation = {{std::string(2'000, 'q'), std::string(2'000, 'a')}};
    auto text = big.render();
    EXPECT_TRUE(text.starts_with(std::string(10'000, 'h') + " [...]\n\n[worktree]\n" + std::string(4'000, 'w') + " [...]"));
    EXPECT_NE(text.find("> " + std::string(1'500, 'q') + " [...]\n[...] " + std::string(1'500, 'a')), std::string::npos);
    EXPECT_LE(text.size(), 10'006u + 2 + 14'006u);
    EXPECT_TRUE(text.ends_with(" [...]"));
}

}  // namespace
}  // namespace nubo::context_budget
