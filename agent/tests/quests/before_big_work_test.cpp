// The before-big-work decisions the prework step shares: which line of a prompt decides automatic
// planning, what a run's output settled, and the mode texts by pace.
#include "agent/src/world/quests/before_big_work.hpp"

#include "shared/src/prework/texts.hpp"
#include "shared/src/roster/before_big_work.hpp"
#include "shared/src/runs/sessions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::quests {
namespace {

using nlohmann::json;

TEST(BeforeBigWork, OnlyTheLastModeLineOfAPromptDecidesAutomaticPlanning) {
    std::string plan(prework::kAlwaysShowPlan);
    std::string ask(prework::kAskWhenUnclear);
    struct Case {
        std::string text;
        bool automatic;
    } cases[] = {
        {"Build it\n\n" + plan, true},
        {plan + "\r\nmore words", true},
        {plan + "\n" + ask, false},
        {ask + "\n" + plan, true},
        {"Build it\n" + std::string(prework::kSmallWorkStartsNow), false},
        {"[before big work:]", false},
        {"no mode at all", false},
    };
    for (const auto& c : cases) EXPECT_EQ(automatic_plan_policy(c.text), c.automatic) << c.text;
}

TEST(BeforeBigWork, ModeTextsByPaceAndTheBestOfText) {
    using roster::BeforeBigWork;
    EXPECT_EQ(roster::mode_text(BeforeBigWork::always_show_plan, "normal").size(), 697u);
    EXPECT_EQ(roster::mode_text(BeforeBigWork::always_show_plan, "quick"), prework::kSmallWorkStartsNow);
    EXPECT_EQ(roster::mode_text(BeforeBigWork::ask_when_unclear, "urgent").size(), 537u);
    EXPECT_EQ(roster::mode_text(BeforeBigWork::ask_when_unclear, "quick"), prework::kAskWhenUnclearQuick);
    EXPECT_EQ(roster::mode_text(BeforeBigWork::just_build, "quick"), prework::kJustBuild);
    EXPECT_EQ(prework::kAlwaysShowPlanLine, "[before big work: always show a plan]");
    auto best_of = best_of_prework_policy(3);
    EXPECT_TRUE(
        best_of.starts_with("[best-of prework]\nThis is one read-only decision before 3 independent attempts "
                            "start."))
        << best_of;
}

TEST(BeforeBigWork, WhatARunsOutputSettled) {
    constexpr std::string_view kPlan = "<!-- plan\n{\"summary\": \"Do it\", \"steps\": [\"a\"]}\nplan -->";
    constexpr std::string_view kProceed =
        "<!-- report\n{\"status\": \"done\", \"proceed_without_plan\": true}\nreport -->";
    constexpr std::string_view kDone = "<!-- report\n{\"status\": \"done\"}\nreport -->";
    constexpr std::string_view kBlocked = "<!-- report\n{\"status\": \"blocked\", \"summary\": \"no key\"}\nreport -->";
    struct Case {
        std::string output;
        PreworkOutcome outcome;
        bool finishes;  // outside planning and automatic prework
    } cases[] = {
        {std::string(kPlan) + "\n" + std::string(kProceed), PreworkOutcome::plan, true},
        {std::string(kProceed), PreworkOutcome::proceed_without_plan, true},
        {std::string(kDone), PreworkOutcome::other, true},
        {std::string(kBlocked), PreworkOutcome::other, true},
        {"just words", PreworkOutcome::other, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(automatic_prework(c.output), c.outcome) << c.output;
        EXPECT_EQ(report_finishes_prework(false, false, c.output), c.finishes) << c.output;
        EXPECT_FALSE(report_finishes_prework(true, false, c.output));
        EXPECT_FALSE(report_finishes_prework(false, true, c.output));
    }
}

TEST(BeforeBigWork, PreworkPlansAutomaticallyByItsMarkers) {
    std::string plan_prompt(prework::kAlwaysShowPlan);
    struct Case {
        std::optional<json> asked_by;
        bool best_of;
        std::string prompt;
        bool automatic;
    } cases[] = {
        {json{{"before_big_work_phase", "pending"}, {"before_big_work_automatic", false}}, false, plan_prompt, false},
        {json{{"before_big_work_phase", "pending"}, {"before_big_work_automatic", true}}, false, "words", true},
        {json{{"before_big_work_phase", "pending"}}, false, plan_prompt, true},
        {std::nullopt, false, "words", false},
        {std::nullopt, true, plan_prompt, false},
        {json{{"before_big_work", "always_show_plan"}}, true, "words", true},
        {json{{"before_big_work", "always_show_plan"}, {"best_of_plan_approved", "yes"}}, true, "", true},
        {json{{"before_big_work", "always_show_plan"}, {"best_of_plan_approved", true}}, true, plan_prompt, false},
        {json{{"before_big_work", "ask_when_unclear"}}, true, plan_prompt, false},
    };
    for (const auto& c : cases) {
        runs::AgentSession session;
        session.asked_by = c.asked_by;
        EXPECT_EQ(prework_automatic_policy(session, c.best_of, c.prompt), c.automatic)
            << (c.asked_by ? c.asked_by->dump() : "null") << " best_of=" << c.best_of;
    }
}

}  // namespace
}  // namespace nubo::quests
