// Varied back-end picks, the strongest model of a list, and the small schedule and archive rules.
#include "shared/src/variety/variety.hpp"

#include "shared/src/archive/archive.hpp"
#include "shared/src/cron_util/cron_util.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::variety {
namespace {

using nlohmann::json;
using quests::ReviewerChoice;

TEST(Strongest, TierThenVersionThenListOrder) {
    using starter_team::strongest;
    EXPECT_EQ(strongest({"claude-sonnet-5", "claude-opus-4"}), "claude-opus-4");
    EXPECT_EQ(strongest({"gpt-5.4-mini", "gpt-5"}), "gpt-5");
    EXPECT_EQ(strongest({"gpt-5.3-codex", "gpt-5.3.1-codex"}), "gpt-5.3.1-codex");
    EXPECT_EQ(strongest({"x-1", "x-1-20250101"}), "x-1");  // date stamps are no version
    EXPECT_EQ(strongest({"default", "sonnet"}), "sonnet");
    EXPECT_FALSE(strongest({}));
}

TEST(Pick, PinsWinElseVarietyByUse) {
    Pick own{"codex", "m1"};
    std::vector<starter_team::CliModels> available{{"codex", {"m1", "m2"}}, {"claude", {"c1", "c2-opus"}},
                                                  {"cursor", {}}};
    Pick claude{"claude", "c2-opus"};
    EXPECT_EQ(pick(PickFor::crew, 0, {}, own, available), own);
    EXPECT_EQ(pick(PickFor::crew, 1, {}, own, available), claude);
    EXPECT_EQ(pick(PickFor::crew, 2, {}, own, available), own);
    EXPECT_EQ(pick(PickFor::seat, 3, {}, own, available), claude);
    EXPECT_EQ(pick(PickFor::reviewer, 0, {}, own, available), claude);
    std::vector<starter_team::CliModels> only_codex{{"codex", {"m1", "m2"}}};
    EXPECT_EQ(pick(PickFor::reviewer, 0, {}, own, only_codex), (Pick{"codex", "m2"}));
    EXPECT_EQ(pick(PickFor::reviewer, 0, {}, own, {{"codex", {"m1"}}}), own);

    Pins pins{ReviewerChoice{std::nullopt, "pinned"}, ReviewerChoice{"claude", "second"}, std::nullopt};
    EXPECT_EQ(pick(PickFor::reviewer, 0, pins, own, available), (Pick{"codex", "pinned"}));
    EXPECT_EQ(pick(PickFor::crew, 1, Pins::rule_only({"claude", "r"}), own, available), (Pick{"claude", "r"}));
    EXPECT_EQ(to_value(claude).dump(), R"({"cli":"claude","model":"c2-opus"})");
}

TEST(RuleModel, ClearsPinsOrValidates) {
    for (const auto& cleared : {json(nullptr), json::object(), json{{"model", "  "}}, json{{"cli", "codex"}}})
        EXPECT_EQ(rule_model(cleared), std::nullopt) << cleared.dump();
    EXPECT_EQ(rule_model({{"model", "m"}, {"cli", "CODEX"}}), (ReviewerChoice{"codex", "m"}));
    EXPECT_EQ(rule_model("claude").error(), R"(model must be {"cli", "model"} with a model, or {} to clear the pin)");
    EXPECT_EQ(rule_model({{"model", "m"}, {"cli", "gemini"}}).error(),
              "unknown CLI gemini; use one of claude, codex, cursor, opencode, omp");
    EXPECT_EQ(rule_model({{"model", "-m"}}).error(), "model names cannot start with a dash");
}

TEST(Stated, ChoiceAtIndex) {
    json list = json::array({{{"model", "a"}}, json{{"cli", "x"}, {"model", "b"}}});
    EXPECT_EQ(stated(list, 0), (ReviewerChoice{std::nullopt, "a"}));
    EXPECT_FALSE(stated(list, 1));  // an unknown CLI is no choice
    EXPECT_FALSE(stated(list, 2));
    EXPECT_FALSE(stated(json("a"), 0));
}

TEST(CronUtil, NormaliseAndValidate) {
    EXPECT_EQ(cron_util::normalize("  */15 * * * * "), "0 */15 * * * *");
    EXPECT_EQ(cron_util::normalize("0 30 9 * * Mon-Fri"), "0 30 9 * * Mon-Fri");
    EXPECT_EQ(cron_util::normalize("  "), "");
    EXPECT_EQ(cron_util::normalize("* * * *"), "* * * *");
    EXPECT_TRUE(cron_util::validate("30 9 * * 1-5"));
    EXPECT_EQ(cron_util::validate("0 9 * Foo *").error().message(), "\"Foo\" is not a valid value in the month field");
    EXPECT_FALSE(cron_util::validate("* * * *"));
}

TEST(Archive, DeleteDaysWindow) {
    EXPECT_FALSE(archive::delete_days_valid(0));
    EXPECT_TRUE(archive::delete_days_valid(1));
    EXPECT_TRUE(archive::delete_days_valid(3650));
    EXPECT_FALSE(archive::delete_days_valid(3651));
}

}  // namespace
}  // namespace nubo::variety
