// The reviewer choice as people type it and as it is stored, the asking modes and the cleaning
// of crew variants.
#include "shared/src/quests/asking.hpp"
#include "shared/src/quests/reviewer_choice.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace nubo::quests {
namespace {

using Json = nlohmann::json;

TEST(ReviewerChoice, TypedChoicesAreTrimmedCheckedAndLowerCased) {
    auto plain = ReviewerChoice::make(std::nullopt, "  fable ");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->label(), "fable");
    auto codex = ReviewerChoice::make(" Codex ", "gpt-5");
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->label(), "codex gpt-5");
    EXPECT_EQ(codex->to_value(), (Json{{"cli", "codex"}, {"model", "gpt-5"}}));
    EXPECT_EQ(ReviewerChoice::from_value(codex->to_value()), *codex);
    EXPECT_FALSE(ReviewerChoice::make("  ", "m")->cli);

    struct Refusal {
        std::optional<std::string_view> cli;
        std::string_view model;
        std::string_view sentence;
    };
    const Refusal refusals[] = {
        {std::nullopt, "   ", "a reviewer needs a model"},
        {std::nullopt, "-x", "model names cannot start with a dash"},
        {std::nullopt, "gpt 5", "that model name is not valid"},
        {"grok", "m", "unknown reviewer CLI grok; use one of claude, codex, cursor, opencode, omp"},
    };
    for (const auto& r : refusals) EXPECT_EQ(ReviewerChoice::make(r.cli, r.model).error(), r.sentence);
}

TEST(ReviewerChoice, StoredValuesReadLenientlyOrNotAtAll) {
    EXPECT_EQ(ReviewerChoice::from_value(Json{{"model", "m"}, {"cli", nullptr}, {"x", 1}})->label(), "m");
    EXPECT_EQ(ReviewerChoice::from_value(Json{{"model", "m"}, {"cli", "OMP"}})->cli, "omp");
    EXPECT_EQ(ReviewerChoice::from_value(Json::array({nullptr, "m"}))->label(), "m");
    for (const auto& nothing : {Json{{"model", ""}}, Json("m"), Json{{"cli", "omp"}}, Json{{"model", 5}},
                                Json::array({"omp"}), Json::array({"omp", "m", "x"}), Json{{"model", "--yolo"}}})
        EXPECT_FALSE(ReviewerChoice::from_value(nothing)) << nothing.dump();
}

TEST(Asking, ModesReadLooselyAndOtherWordsAreRefused) {
    EXPECT_EQ(parse_asking(" Ask-Agent "), Asking::ask_agent);
    EXPECT_EQ(parse_asking("ASK"), Asking::ask_agent);
    EXPECT_EQ(parse_asking("none"), Asking::off);
    EXPECT_EQ(parse_asking("crew"), Asking::crew);
    EXPECT_EQ(parse_asking("team").error(), "asking must be off, ask_agent or crew");
    EXPECT_EQ(text_of(Asking::ask_agent), "ask_agent");
}

TEST(Asking, CrewVariantsAreCleanedOrRefusedWithTheFirstProblem) {
    const std::vector<Json> items = {nullptr, Json(""), Json::object(), Json{{"cli", " Codex "}, {"model", "x"}}};
    auto cleaned = clean_crew_variants(items, std::nullopt);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(*cleaned, Json::array({Json::object(), Json::object(), Json::object(), Json{{"cli", "codex"}, {"model", "x"}}}));

    EXPECT_EQ(clean_crew_variants(std::vector<Json>(3, Json::object()), 2u).error(), "3 crew variants for a crew of 2");
    EXPECT_EQ(clean_crew_variants(std::vector<Json>(5, Json::object()), std::nullopt).error(),
              "5 crew variants for a crew of 4");
    EXPECT_TRUE(clean_crew_variants(std::vector<Json>(4, Json::object()), 9u));
    EXPECT_EQ(clean_crew_variants({Json{{"cli", "codex"}}}, std::nullopt).error(),
              "each crew variant with a cli needs a model");
    EXPECT_EQ(clean_crew_variants({Json{{"cli", "grok"}, {"model", "m"}}}, std::nullopt).error(),
              "unknown CLI grok; use one of claude, codex, cursor, opencode, omp");
    EXPECT_EQ(clean_crew_variants({Json("  ")}, std::nullopt), Json::array({Json::object()}));
    EXPECT_EQ(clean_crew_variants({Json(true)}, std::nullopt).error(),
              "crew_variants must be a list of up to 4 {\"cli\", \"model\"} entries, one per helper; an empty entry lets "
              "Nubo pick");
}

}  // namespace
}  // namespace nubo::quests
