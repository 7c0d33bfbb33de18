// The features block of every persona, and the notes of launched features with the links that show
// a person one of them.
#include "shared/src/features/features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace nubo::features {
namespace {

using namespace std::chrono;

constexpr Date day(int y, unsigned m, unsigned d) { return Date{year(y), month(m), std::chrono::day(d)}; }

TEST(Features, PromptBlockAndQuestMap) {
    auto block = prompt_block();
    EXPECT_TRUE(block.starts_with("What Nubo can do. Use a feature when it genuinely fits {owner}'s work"));
    EXPECT_NE(block.find("\n- cards: a chart, table, Gantt"), std::string::npos);
    EXPECT_NE(block.find("\n- quest-options: quest:<id> alone on a line"), std::string::npos);
    EXPECT_EQ(block.find("- storage:"), std::string::npos) << "rows without a hint are left out";
    EXPECT_TRUE(block.ends_with("\nfeatures with no name lists the rest: watches, schedules, failures, drafts, links, "
                                "control, quick chats, voice and more."));
    EXPECT_EQ(quest_navigation_prompt("your person"),
              "Useful Nubo surfaces. Infer intent from this work, never match keywords or force one:\n"
              "- Reports library: keep a lasting write-up, comparison or decision outside the chat scroll; put "
              "report:<id> on its own line so it opens as a card and in Reports.\n"
              "- Workspaces: follow or shape visual, shared, multi-part or sustained work on one live board; create or "
              "reuse the quest-linked workspace, then show [Open workspace](the real link) in the reply or final "
              "report, never an extra message.");
    EXPECT_EQ(catalogue().size(), 34u);
}

TEST(Features, LaunchWindowsAndPicks) {
    for (auto a : {Audience::main, Audience::quest}) {
        EXPECT_EQ(launch_prompt(day(2026, 11, 26), a, 0, {}), "");
        EXPECT_EQ(launch_prompt(day(2027, 1, 28), a, 0, {}), "");
        EXPECT_TRUE(has_active_launch(day(2027, 1, 27), a));
    }
    auto first = day(2026, 11, 27);
    EXPECT_TRUE(launch_prompt(first, Audience::quest, 0, {}).starts_with(
        "[new Nubo feature, use only if it genuinely fits this work]\n- Workspaces: When this work"));
    EXPECT_TRUE(launch_prompt(first, Audience::main, 0, {}).find("- Quest Zerudoro, diffs and live folders: When "
                                                                 "{owner} would benefit") != std::string::npos);
    EXPECT_TRUE(launch_prompt(first, Audience::main, 1, {}).find("- Workspaces:") != std::string::npos);
    EXPECT_TRUE(launch_prompt(first, Audience::main, 0, {"workshop"}).find("- Workspaces:") != std::string::npos);
    EXPECT_EQ(launch_prompt(first, Audience::quest, 7, {"canvas"}), "");
}

TEST(Features, LinksThatShowALaunch) {
    const std::string base = "https://app.example";
    const std::string report = "6f1c2b9e-0c1d-4a52-9a51-7b3c2d1e0f00";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"a relative link in parentheses", "see (/world?report=" + report + "&workspace=1&item=a-1_b).", {"canvas"}},
        {"a repeated item", "/world?report=" + report + "&workspace=1&item=a&item=b", {}},
        {"a 41-character item", "/world?report=" + report + "&workspace=1&item=" + std::string(41, 'i'), {}},
        {"the workbench diff", base + "/world?workbench=" + report + "&diff=" + report + ").", {"workshop"}},
        {"a diff of another quest", base + "/world?workbench=" + report + "&diff=x", {}},
        {"another host", "https://elsewhere.example/world?report=" + report + "&workspace=1&item=a", {}},
        {"not at a word start", "x/world?report=" + report + "&workspace=1&item=a", {}},
        {"both, in catalogue order",
         "[a](" + base + "/world?report=" + report + "&workspace=1&item=z) and \"/world?workbench=" + report +
             "&diff=" + report + "\"",
         {"workshop", "canvas"}},
    };
    for (const auto& c : cases) EXPECT_EQ(launch_exposures_from(c.text, base), c.shown) << c.name;
    EXPECT_TRUE(launch_exposures_from(cases[0].text, "ftp://app.example").empty());
}

TEST(Features, FindByKeyToolOrTitle) {
    struct Case {
        const char* name;
        const char* key;  // nullptr: none
    } cases[] = {
        {"Quest Options", "quest-options"}, {"quest_options", "quest-options"}, {"  quest-options ", "quest-options"},
        {"show_ui", "cards"},               {" show_ui ", "cards"},              {"SHOW_UI", nullptr},
        {"quest", "milestones"},            {"pr", "pr-actions"},                {"Academy", "academy"},
        {"   ", nullptr},                    {"", nullptr},
    };
    for (const auto& c : cases) {
        const Feature* f = find(c.name);
        EXPECT_EQ(f ? f->key : std::string_view("(none)"), c.key ? std::string_view(c.key) : "(none)") << c.name;
    }
}

TEST(Features, GuidesAndTheIndex) {
    auto all = [](std::string_view) { return true; };
    auto terminals = guide("terminals", "Ada", [](std::string_view) { return false; });
    ASSERT_TRUE(terminals);
    EXPECT_TRUE(terminals->starts_with("Terminal tabs, splits and docking\nAda can keep many terminals open at once"));
    EXPECT_EQ(terminals->find("Not available"), std::string::npos) << "a row without tools";
    EXPECT_TRUE(terminals->ends_with("\nWhere it fits: work in several shells beside Nubo, across one or more devices. "
                                     "Open it: put open:terminal on its own line; setup:terminal is only for turning it "
                                     "on."));

    auto setup = guide("setup", "your owner", [](std::string_view t) { return t != "devices" && t != "check_provider"; });
    ASSERT_TRUE(setup);
    EXPECT_TRUE(setup->ends_with(
        ". Open it: put open:devices on its own line; call setup_status and use setup:<key> only when setup is "
        "needed.\nNot available to you in this session: devices, check_provider. Some tools exist only inside a quest "
        "or only in a main session, and others need a power you do not hold; from a quest, put that step in your "
        "report."));
    EXPECT_NE(guide("setup", "x", all)->find("Open it: put open:devices"), std::string::npos);

    auto unknown = guide("  ", "x", all);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(),
              "no feature called   . Known: cards, media, milestones, agent_lifecycle, storage, run, board, kit, setup, "
              "workshop, terminals, app, teams, schedules, pr-actions, reports, canvas, academy, quest-options, "
              "quest-questions, failures, drafts, links, control, people, starter-team, connectors, onboarding, "
              "suggest-quests, quick-chats, browsers, places, voice, tools");

    for (const auto& f : catalogue()) {
        auto text = guide(f.key, "your owner", all);
        ASSERT_TRUE(text) << f.key;
        EXPECT_EQ(text->find("{owner}"), std::string::npos) << f.key;
        EXPECT_GT(f.guide.size(), 400u) << f.key;
    }

    auto listing = index("your owner");
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 34);
    EXPECT_TRUE(listing.starts_with("Nubo features. Call features again with one name for the how-to.\n- cards: Cards "
                                    "and charts in chat\n- media: Screenshots, recordings and images\n"));
    EXPECT_NE(listing.find("\n- board: Reminders, lists and to-dos. To keep a reminder, list or decision where it will "
                           "not get lost in chat: use todo:<id> or list:<id>, which opens its live card.\n"),
              std::string::npos);
    EXPECT_TRUE(listing.ends_with("\n- tools: Tools that load on demand"));
}

}  // namespace
}  // namespace nubo::features
