// Which program and model review a quest: read leniently, validated when typed.
#include "shared/src/quests/reviewer_choice.hpp"
#include "shared/src/quests/time_limit.hpp"

#include "core/tests/support/env.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace nubo::quests {
namespace {

using nlohmann::json;

TEST(ReviewerChoice, ReadsWhatItCanUse) {
    struct Case {
        json value;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {{{"model", " opus "}}, "opus"},
        {{{"model", "gpt-5"}, {"cli", " Codex "}, {"extra", 1}}, "codex gpt-5"},
        {{{"model", "m"}, {"cli", nullptr}}, "m"},
        {{{"model", "m"}, {"cli", "  "}}, "m"},
        {{{"model", ""}}, std::nullopt},
        {{{"model", "-x"}}, std::nullopt},
        {{{"model", "m"}, {"cli", "grok"}}, std::nullopt},
        {{{"model", 3}}, std::nullopt},
        {json::array({"claude", "opus"}), "claude opus"},
        {json::array({nullptr, "opus"}), "opus"},
        {json::array({"claude"}), std::nullopt},
        {json("fable"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto choice = ReviewerChoice::from_value(c.value);
        EXPECT_EQ(choice ? std::optional(choice->label()) : std::nullopt, c.label) << c.value.dump();
        if (choice) {
            EXPECT_EQ(ReviewerChoice::from_value(choice->to_value()), choice);
        }
    }
    EXPECT_EQ(ReviewerChoice::from_text(R"({"cli":" Codex ","model":" o3 "})")->to_value(),
              (json{{"cli", "codex"}, {"model", "o3"}}));
    EXPECT_EQ(ReviewerChoice::from_text(R"({"model":"a","model":"b"})"), std::nullopt);
    EXPECT_EQ(ReviewerChoice::from_text(R"("sonnet")"), std::nullopt);
    EXPECT_EQ(ReviewerChoice::make("grok", "m").error(),
              "unknown reviewer CLI grok; use one of claude, codex, cursor, opencode, omp");
}

TEST(ReviewerChoice, DefaultTaskTimeout) {
    const std::pair<std::optional<std::string>, std::int32_t> cases[] = {
        {std::nullopt, 3600}, {"90", 90}, {"+90", 90}, {" 90", 3600}, {"90a", 3600}, {"+-5", 3600}, {"0", 3600}, {"-5", 3600}, {"3000000000", 3600}};
    for (const auto& [value, secs] : cases) {
        testing::ScopedEnv env("WORLD_TASK_TIMEOUT_SECS", value);
        EXPECT_EQ(default_task_timeout_secs(), secs) << value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace nubo::quests
