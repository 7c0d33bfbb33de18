// The check that makes a scanning agent's suggestions safe to show and create.
#include "shared/src/setup_scan/suggestion_check.hpp"

#include "core/json/writer.hpp"

#include <gtest/gtest.h>

namespace nubo::setup_scan {
namespace {

using nlohmann::json;
using Texts = std::vector<std::string>;

template <class T>
Texts ids(const std::vector<T>& items) {
    Texts out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
}

TEST(SuggestionCheck, NameRules) {
    EXPECT_EQ(safe_name("Release Notes!"), "release-notes");
    EXPECT_EQ(safe_name("  PR: describe  "), "pr-describe");
    EXPECT_EQ(safe_name("----"), "");
    EXPECT_EQ(safe_name(std::string(39, 'a') + " b"), std::string(39, 'a'));
    EXPECT_EQ(agent_key(" Coder-2 "), "coder-2");
    EXPECT_EQ(agent_key("lead"), "main");

    struct Case {
        const char* given;
        std::optional<std::string> repo;
    };
    const std::vector<Case> repos = {
        {"Acme/Widgets", "Acme/Widgets"},
        {"git@github.com:Acme/Widgets.git", "Acme/Widgets"},
        {"https://www.github.com/Acme/Widgets.git/", "Acme/Widgets"},
        {"ssh://git@github.com/Acme/Widgets", "Acme/Widgets"},
        {"owner/name/extra", std::nullopt},
        {"owner//name", std::nullopt},
        {"./name", std::nullopt},
        {"owner/na me", std::nullopt},
        {"https://gitlab.com/a/b", std::nullopt},
    };
    for (const auto& c : repos) EXPECT_EQ(clean_repo(c.given), c.repo) << c.given;

    EXPECT_EQ(skill_markdown("deploy", "two\nlines", "---\nname: x\n---\n1. Build"),
              "---\nname: deploy\ndescription: two lines\n---\n1. Build\n");
    EXPECT_EQ(skill_markdown("d", "", "---\nname: x\n---\n- step one"), "---\nname: d\ndescription: \n---\nstep one\n");
    EXPECT_EQ(skill_markdown("d", "", "---\nname: x\n---\n"), "---\nname: d\ndescription: \n---\n---\nname: x\n---\n");
}

TEST(SuggestionCheck, KeepsWhatFitsWithFreshIds) {
    Suggestions s;
    s.summary = "Codes daily \u2014 mostly Rust";
    s.team = {Seat{.seat = " Coder-1 ", .cli = "Claude", .model = "-fast"},
              Seat{.seat = "coder-1"},
              Seat{.seat = "lead"},
              Seat{.seat = "reviewer", .cli = "gpt", .model = "opus",
                   .repos = {"bad repo", "a/1", "a/2", "a/3", "a/4", "a/5"}}};
    s.skills = {Skill{.name = "My Notes", .body = "x"},
                Skill{.name = "World", .body = "x"},
                Skill{.name = "Blank", .body = "  "},
                Skill{.name = "Deploy", .body = "1. Build", .reason = "You ship"},
                Skill{.name = "deploy!", .body = "again"}};
    s.rules = {Rule{.scope = "Talk", .text = "Be brief"}, Rule{.scope = "talk", .text = "Be brief"},
               Rule{.scope = " talk ", .text = "Say hi"}};
    s.mcp_servers = {McpServer{.name = "Linear", .definition = {{"url", "ws://x.example/"}}},
                     McpServer{.name = "linear", .definition = {{"url", "https://mcp.linear.app/sse"}}}};
    s.repos = {Repo{.repo = "Acme/Widgets"}, Repo{.repo = "acme/widgets"}, Repo{.repo = "nope"}};
    s.notes = {Note{.text = "Same"}, Note{.agent = "Reviewer", .text = "Same"}};

    auto c = check(s);
    EXPECT_EQ(c.summary, "Codes daily - mostly Rust");
    ASSERT_EQ(c.team.size(), 2u);
    EXPECT_EQ(ids(c.team), (Texts{"t1", "t2"}));
    EXPECT_EQ(c.team[0].seat + " " + c.team[0].cli.value_or("-") + " " + c.team[0].model.value_or("-"),
              "coder-1 claude -");
    EXPECT_EQ(c.team[1].cli, std::nullopt);
    EXPECT_EQ(c.team[1].repos, (Texts{"a/1", "a/2", "a/3", "a/4"}));
    ASSERT_EQ(c.skills.size(), 1u);
    EXPECT_EQ(c.skills[0].id + " " + c.skills[0].name + " " + c.skills[0].description, "s1 deploy You ship");
    EXPECT_EQ(c.skills[0].body, "---\nname: deploy\ndescription: You ship\n---\n1. Build\n");
    EXPECT_EQ(ids(c.rules), (Texts{"r1", "r2"}));
    EXPECT_EQ(c.rules[0].scope + " " + c.rules[1].scope, "work talk");
    ASSERT_EQ(c.mcp_servers.size(), 1u);
    EXPECT_EQ(c.mcp_servers[0].id + " " + c.mcp_servers[0].name, "m1 linear");
    EXPECT_EQ(ids(c.repos), (Texts{"p1"}));
    EXPECT_EQ(ids(c.notes), (Texts{"n1", "n2"}));
    EXPECT_EQ(c.notes[1].agent, "reviewer");

    // A checked record checks to itself, so picks made on its card still match.
    EXPECT_EQ(check(c), c);
}

TEST(SuggestionCheck, TheRecordFitsItsBudgetFromTheEnd) {
    Suggestions s;
    for (int i = 0; i < 5; ++i)
        s.skills.push_back(Skill{.name = "skill" + std::to_string(i), .body = std::string(8000, 'x')});
    for (int i = 0; i < 6; ++i) s.notes.push_back(Note{.text = std::string(1000, 'n')});
    for (int i = 0; i < 6; ++i)
        s.rules.push_back(Rule{.text = "Rule " + std::to_string(i) + " " + std::string(590, 'r')});
    ASSERT_GT(core::json::to_text(s).size(), 49152u);
    auto c = check(s);
    EXPECT_LE(core::json::to_text(c).size(), 49152u);
    EXPECT_EQ(ids(c.skills), (Texts{"s1", "s2", "s3", "s4"}));
    EXPECT_EQ(c.notes.size() + c.rules.size(), 12u);
}

}  // namespace
}  // namespace nubo::setup_scan
