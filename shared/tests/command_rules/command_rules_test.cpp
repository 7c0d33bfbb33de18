// Command rules as people and agents write them, their canonical text, and standing approvals.
#include "shared/src/approvals/approvals.hpp"
#include "shared/src/command_rules/command_rules.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::command_rules {
namespace {

using Words = std::vector<std::string>;

TEST(CommandRules, ParsesRules) {
    struct Case {
        std::string text;
        Words words;        // empty: refused
        std::string error;  // the refusal
    } cases[] = {
        {"  git push  ", {"git", "push"}, ""},
        {"\tgit\u3000push", {"git", "push"}, ""},
        {"git push *", {"git", "push"}, ""},
        {"git push * *", {"git", "push"}, ""},
        {"git * push", {"git", "*", "push"}, ""},
        {"npm run 'build all'", {"npm", "run", "build all"}, ""},
        {"a\"b\"c", {"abc"}, ""},
        {"echo \"it's\"", {"echo", "it's"}, ""},
        {"ls \"\"", {"ls"}, ""},
        {"1 2 3 4 5 6 7 8 *", {"1", "2", "3", "4", "5", "6", "7", "8"}, ""},
        {"1 2 3 4 5 6 7 8 9", {}, "a rule is 1 to 8 words"},
        {"*", {}, "a rule is 1 to 8 words"},
        {"\"\"", {}, "a rule is 1 to 8 words"},
        {"g*t push", {}, "a rule must start with the command's name"},
        {"* push", {}, "a rule must start with the command's name"},
        {"ls; rm", {}, "a rule is a command and its first words, without shell symbols"},
        {"echo 'a|b'", {}, "a rule is a command and its first words, without shell symbols"},
        {"ls\nrm", {}, "a rule is a command and its first words, without shell symbols"},
        {"echo 'open", {}, "a rule has an unclosed quote"},
        {"   ", {}, "a rule is 1 to 200 characters"},
        {"a" + std::string(199, 'b'), {"a" + std::string(199, 'b')}, ""},
        {"a" + std::string(200, 'b'), {}, "a rule is 1 to 200 characters"},
        {"echo " + std::string(194, 'x') + "\xC3\xA9", {"echo", std::string(194, 'x') + "\xC3\xA9"}, ""},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rule(c.text);
        if (c.words.empty()) {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error().text(), c.error) << c.text;
        } else {
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
            EXPECT_EQ(*parsed, c.words) << c.text;
        }
    }
}

TEST(CommandRules, CanonicalTextReadsBack) {
    EXPECT_EQ(normalized({"npm", "run", "build all"}), "npm run 'build all'");
    EXPECT_EQ(normalized({"git", "push"}), "git push");
    EXPECT_EQ(normalized({"say", "it's a"}), "say \"it's a\"");
    // Every accepted rule reads back from its canonical text, which is never longer than the rule.
    std::string quoted_alternation;
    for (int i = 0; i < 40; ++i) quoted_alternation += i % 2 ? "'\"'" : "\"'\"";
    for (std::string text : {std::string("npm run 'build all'"), std::string("echo \"it's\""), std::string("say \"it's a\""),
                             std::string("x '\"a b\"'\"'\""), std::string("a\"b\"c"), std::string("ab\"'\"cd'\"'ef"),
                             "x " + quoted_alternation}) {
        auto words = parse_rule(text);
        ASSERT_TRUE(words) << text;
        auto canonical = normalized(*words);
        auto again = parse_rule(canonical);
        ASSERT_TRUE(again) << canonical;
        EXPECT_EQ(*again, *words) << text << " -> " << canonical;
        EXPECT_LE(canonical.size(), text.size()) << text << " -> " << canonical;
    }
}

TEST(CommandRules, ErrorTexts) {
    EXPECT_EQ(RuleError::not_your_agent().text(), "that agent is not yours");
    EXPECT_EQ(RuleError::too_many().text(), "you can have at most 200 command rules");
}

TEST(CommandRules, StandingApprovals) {
    auto allow = [](std::string body, bool enabled = true, std::string scope = "allow") {
        rules::WorldRule r;
        r.body = std::move(body);
        r.enabled = enabled;
        r.scope = std::move(scope);
        return r;
    };
    auto got = approvals::from_rules({allow(std::string(30'000, 'a')), allow("  "), allow(std::string(20'000, 'b')),
                                      allow("off", false), allow("work", true, "work"), allow(" " + std::string(10'000, 'c'))});
    EXPECT_EQ(got.approvals, (Words{std::string(30'000, 'a'), std::string(10'000, 'c')}));
    EXPECT_EQ(got.left_out, 1u);
}

TEST(Approvals, FromTheJobVariableUnderTheSameBudget) {
    using Words = std::vector<std::string>;
    auto listed = nlohmann::json::array({std::string(30'000, 'a'), " ", std::string(20'000, 'b'), " c "}).dump();
    auto got = approvals::parse_env(listed);
    EXPECT_EQ(got.approvals, (Words{std::string(30'000, 'a'), "c"}));
    EXPECT_EQ(got.left_out, 1u);
    for (const char* other : {"", "not json", R"(["a", 3])", R"({"a":"b"})"})
        EXPECT_TRUE(approvals::parse_env(other).approvals.empty()) << other;

    EXPECT_EQ(approvals::classifier_entry("  npm publish..  "),
              "Owner Approved: the person who owns this agent saved this as a standing approval, so it counts as their "
              "explicit request whenever the task needs it: npm publish. This approval covers only the action it "
              "names; every rule about credentials, sensitive data and exfiltration still applies to what the action "
              "touches.");
}

}  // namespace
}  // namespace nubo::command_rules
