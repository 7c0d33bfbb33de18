// The coordinator's settings and the small pieces of a job: numbers from the environment, the
// folder a job works in, file-name-safe texts, model options and when a schedule fires next.
#include "agent/src/world/runner_server/coordinator.hpp"
#include "agent/src/world/runner_server/helpers.hpp"
#include "agent/src/world/runner_server/workspace.hpp"

#include "core/tests/support/env.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/quests/prework_run.hpp"
#include "shared/src/quests/task.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/schedules/schedules.hpp"

#include <gtest/gtest.h>

namespace nubo::runner_server {
namespace {

using nubo::testing::ScopedEnv;

TEST(CoordinatorSettings, NumbersAreAboveZeroInPlainDecimalElseTheDefault) {
    const std::vector<std::pair<std::optional<std::string>, std::int32_t>> cases = {
        {"+4", 4}, {"007", 7}, {"2147483647", 2147483647}, {"0", 1}, {"-3", 1}, {" 4", 1}, {"4 ", 1},
        {"x", 1},  {"", 1},    {"+", 1},                   {"2147483648", 1}, {std::nullopt, 1},
    };
    for (const auto& [value, want] : cases) {
        ScopedEnv env("WORLD_MAX_REVIEW_ROUNDS", value);
        EXPECT_EQ(env_i32("WORLD_MAX_REVIEW_ROUNDS", 1), want) << value.value_or("(unset)");
    }
}

TEST(CoordinatorSettings, TheTimeoutIsReadAtEveryCall) {
    {
        ScopedEnv unset("WORLD_TASK_TIMEOUT_SECS", std::nullopt);
        EXPECT_EQ(task_timeout(), 3600);
    }
    ScopedEnv set("WORLD_TASK_TIMEOUT_SECS", "900");
    EXPECT_EQ(task_timeout(), 900);

}

TEST(Workspace, KeysStayRelativeWithoutEmptyOrParentParts) {
    for (std::string key : {"a/b", "./a", "agents/x"}) {
        runs::AgentSession session{.role = "main", .working_dir = key};
        auto ws = workspace_for(session, std::nullopt, "turn", false);
        ASSERT_TRUE(ws) << key;
        EXPECT_EQ(ws->key, key);
        EXPECT_TRUE(ws->create) << "a main session without a back-end conversation yet";
    }
    for (std::string key : {"", "/a", "a//b", "a/", "a/../b", ".."}) {
        runs::AgentSession session{.role = "main", .working_dir = key};
        auto ws = workspace_for(session, std::nullopt, "turn", false);
        ASSERT_FALSE(ws) << key;
        EXPECT_EQ(ws.error().what(), "invalid runner workspace key");
    }
    runs::AgentSession none{.role = "main"};
    EXPECT_EQ(workspace_for(none, std::nullopt, "turn", false).error().what(), "session has no workspace key");
}

TEST(Helpers, SafeComponentKeepsOneCharacterForEach) {
    EXPECT_EQ(safe_component("Résumé 2/final.txt"), "R-sum--2-final.txt");
    EXPECT_EQ(safe_component("a_b-c.d"), "a_b-c.d");
    EXPECT_EQ(safe_component("日本"), "--");
}

TEST(Helpers, TurnOptionsTakeOnlyAcceptedTexts) {
    auto options = TurnOptions::from_value({{"model", "  opus "}, {"effort", " high "}, {"fast", true}});
    EXPECT_EQ(options, (TurnOptions{.model = "opus", .effort = "high", .fast = true}));
    auto refused = TurnOptions::from_value({{"model", std::string(81, 'm')}, {"effort", "High"}, {"fast", "true"}});
    EXPECT_EQ(refused, TurnOptions{});
    EXPECT_EQ(TurnOptions::from_value({{"model", "-x"}, {"effort", "huge"}}), TurnOptions{});
    EXPECT_EQ(TurnOptions::from_value(nlohmann::json::array()), TurnOptions{});
}

TEST(Helpers, NextFireIsStrictlyLaterOrRunAtOrNever) {
    auto at = [](const char* text) { return *core::parse_rfc3339(text); };
    schedules::AgentSchedule every5{.cron_expression = "*/5 * * * *"};
    auto next = next_fire(every5, at("2026-03-01T10:02:00Z"));
    EXPECT_EQ(next.at, at("2026-03-01T10:05:00Z"));
    EXPECT_FALSE(next.never);
    EXPECT_EQ(next_fire(every5, at("2026-03-01T10:05:00Z")).at, at("2026-03-01T10:10:00Z"));

    auto bad = next_fire(schedules::AgentSchedule{.cron_expression = "every day"}, at("2026-03-01T10:02:00Z"));
    EXPECT_FALSE(bad.at);
    EXPECT_TRUE(bad.never);

    schedules::AgentSchedule once{.run_at = at("2026-01-01T00:00:00Z")};
    EXPECT_EQ(next_fire(once, at("2026-03-01T10:02:00Z")).at, once.run_at);
    EXPECT_TRUE(next_fire(schedules::AgentSchedule{}, at("2026-03-01T10:02:00Z")).never);
}

TEST(Helpers, ThePreworkStepFollowsPlanningThenTheRequiredPlanThenThePreference) {
    using quests::PreworkFacts;
    struct Case {
        PreworkFacts facts;
        std::string_view opens;
        std::size_t bytes;
    };
    for (const auto& c : std::vector<Case>{
             {{.planning = true, .preference = "just_build"}, "[plan first]", 627},
             {{.automatic = true, .preference = "always_show_plan"}, "[before big work: always show a plan]", 697},
             {{.preference = "ask_when_unclear"}, "[before big work: ask when unclear]\nBefore editing", 537},
             {{.preference = "ask_when_unclear", .quick = true}, "[before big work: ask when unclear]\nThis is", 138},
             {{.preference = "just_build"}, "[before big work: just build]", 254},
             {{.preference = "always_show_plan"}, "[before big work: small work starts now]", 102},
         }) {
        auto text = prework_step_text(c.facts);
        EXPECT_TRUE(text.starts_with(c.opens)) << text;
        EXPECT_EQ(text.size(), c.bytes) << c.opens;
    }
    auto once = with_step_text("Do it", "[step]");
    EXPECT_EQ(once, "Do it\n\n[step]");
    EXPECT_EQ(with_step_text(once + " \n\n", "[step]"), once + " \n\n") << "appended at most once";
}

TEST(Helpers, ADirectRunPairsInTheNamedFolderWithItsRulesLast) {
    agents::WorldAgent agent;
    agent.name = "Ada";
    auto plain = direct_system(agent, "Olga", std::nullopt, "");
    EXPECT_TRUE(plain.starts_with("You are Ada, a resident of the Nubo. A capable, friendly engineer who takes "
                                  "ownership of their work.\n\nRight now you are pairing live with Olga in their own "
                                  "copy of this folder on their Mac"))
        << plain;
    EXPECT_TRUE(plain.ends_with("never reusing a server you find already running.")) << plain;
    agent.persona = "Terse.";
    agent.system_prompt_addendum = "";
    auto full = direct_system(agent, "Olga", std::string("web {app}"), "Rules here");
    EXPECT_TRUE(full.starts_with("You are Ada, a resident of the Nubo. Terse.\nExtra instructions:\n\n\nRight now"))
        << full;
    EXPECT_NE(full.find("own copy of web {app} on their Mac"), std::string::npos) << full;
    EXPECT_TRUE(full.ends_with("already running.\n\nRules here")) << full;
}

}  // namespace
}  // namespace nubo::runner_server
