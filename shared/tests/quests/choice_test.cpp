// Quest choices from tool arguments, and their validation into what is stored.
#include "shared/src/quests/choice.hpp"

#include <gtest/gtest.h>

namespace nubo::quests {
namespace {

using nlohmann::json;

std::string refusal(const json& args) {
    auto choice = QuestChoice::from_args(args);
    if (!choice) return choice.error();
    auto valid = choice->validate();
    return valid ? "" : valid.error();
}

TEST(QuestChoice, FromArgsRefusesWhatIsNotItsType) {
    struct Case {
        json args;
        const char* error;
    };
    const Case cases[] = {
        {{{"attempts", "2.5"}}, "attempts must be a whole number from 1 to 3"},
        {{{"attempts", "+"}}, "attempts must be a whole number from 1 to 3"},
        {{{"attempts", ""}}, "attempts must be a whole number from 1 to 3"},
        {{{"attempts", 2.0}}, "attempts must be a whole number from 1 to 3"},
        {{{"attempts", true}}, "attempts must be a whole number from 1 to 3"},
        {{{"plan_first", "yes"}}, "plan_first must be true or false"},
        {{{"ci_feedback", 1}}, "ci_feedback must be true or false"},
        {{{"attempt_variants", "opus"}}, R"(attempt_variants must be a list of {"cli", "model"})"},
        {{{"pace", 3}}, "pace must be normal, quick or urgent"},
        {{{"context", false}}, R"(context must be "lean", "auto" or "full".)"},
        {{{"asking", json::array()}}, "asking must be off, ask_agent or crew"},
        {{{"crew_size", "two"}}, "crew_size must be a whole number from 2 to 4"},
        {{{"crew_variants", json::object()}},
         R"(crew_variants must be a list of up to 4 {"cli", "model"} entries, one per helper; an empty entry lets Nubo pick)"},
    };
    for (const auto& c : cases) {
        auto got = QuestChoice::from_args(c.args);
        ASSERT_FALSE(got) << c.args.dump();
        EXPECT_EQ(got.error(), c.error) << c.args.dump();
    }
    auto read = QuestChoice::from_args({{"attempts", " 2 "}, {"plan_first", nullptr}, {"executor", nullptr}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->attempts, 2);
    EXPECT_FALSE(read->plan_first);
    EXPECT_FALSE(read->executor);
}

TEST(QuestChoice, ValidateRefusalsInOrder) {
    struct Case {
        json args;
        const char* error;
    };
    const Case cases[] = {
        {{{"attempt_variants", {"a", "b", "c", "d"}}}, "at most 3 attempts"},
        {{{"attempts", 1}, {"attempt_variants", {"a", "b"}}}, "2 attempt variants for 1 attempts"},
        {{{"attempts", 4}}, "attempts must be 1 to 3"},
        {{{"attempt_variants", {{{"cli", "Gemini"}, {"model", "x"}}}}},
         "unknown CLI gemini; use one of claude, codex, cursor, opencode, omp"},
        {{{"attempt_variants", {"-opus"}}}, "model names cannot start with a dash"},
        {{{"attempt_variants", {5}}}, "each attempt variant needs a model"},
        {{{"attempt_variants", {json::object()}}}, "an attempt needs a model"},
        {{{"executor", "opus"}, {"attempt_variants", json::array()}},
         "executor runs the quest once on that CLI and model; for several tries use attempts with attempt_variants "
         "instead"},
        {{{"plan_first", true}, {"attempts", 2}},
         "plan_first and several attempts cannot be combined on one quest yet; pick one"},
        {{{"plan_first", true}, {"pace", " Quick "}},
         "a quick quest runs once without a plan; drop plan_first and attempts, or use pace normal"},
        {{{"pace", "slow"}}, "pace must be normal, quick or urgent"},
        {{{"crew_size", 5}}, "crew_size must be a whole number from 2 to 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.args), c.error) << c.args.dump();
}

TEST(QuestChoice, ValidateNormalises) {
    auto valid = [](const json& args) { return QuestChoice::from_args(args)->validate().value(); };
    EXPECT_EQ(valid({{"attempt_variants", {"a"}}}).attempts, 2);
    EXPECT_EQ(valid({{"attempt_variants", {"a", "b", "c"}}}).attempts, 3);
    EXPECT_FALSE(valid({{"attempt_variants", json::array()}}).attempts);
    auto executor = valid({{"executor", {{"cli", "codex"}, {"model", "gpt"}}}, {"attempts", 1}});
    EXPECT_EQ(executor.attempts, 1);
    ASSERT_TRUE(executor.attempt_variants);
    EXPECT_EQ(*executor.attempt_variants, (std::vector<ReviewerChoice>{{"codex", "gpt"}}));
    EXPECT_EQ(valid({{"attempt_variants", {{{"cli", 5}, {"model", "x"}}}}}).attempt_variants->front().cli, std::nullopt);
    auto quick = valid({{"pace", " Quick "}, {"context", "FULL"}, {"asking", "ask"}});
    EXPECT_EQ(quick.pace, "quick");
    EXPECT_EQ(quick.context, "full");
    EXPECT_EQ(quick.asking, "ask_agent");
    EXPECT_TRUE(valid(json::object()).is_empty());
}

}  // namespace
}  // namespace nubo::quests
