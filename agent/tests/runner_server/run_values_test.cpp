// What a finished run's output and report come to: quick answers, review values, room-answer
// isolation and what a follow-up proves about its quest's pull request.
#include "agent/src/world/runner_server/run_values.hpp"

#include "agent/src/world/prompts/verdict.hpp"
#include "shared/src/runners/completion.hpp"

#include <gtest/gtest.h>

namespace nubo::runner_server {
namespace {

std::string verdict_block(const std::string& body) { return "\n<!-- verdict\n" + body + "\nverdict -->"; }

TEST(RunValues, QuickAnswersDropTheActionsAndKeepTheProse) {
    EXPECT_EQ(quick_answer("\n<!-- actions\n[{\"type\":\"status\",\"text\":\"x\"}]\nactions -->"), "Done.");
    EXPECT_EQ(quick_answer("   "), "Done.");
    EXPECT_EQ(quick_answer("one \xe2\x80\x94 two"), "one - two");
}

TEST(RunValues, AReviewValueHasItsVerdictAndTheTailOfTheOutput) {
    const std::string prose(1000 - 80, 'x');
    auto approve = prose + verdict_block(R"({"verdict":"approve","findings":[{"severity":"low"}]})");
    auto value = review_value(approve);
    EXPECT_EQ(value["verdict"], "approve");
    EXPECT_EQ(value["findings"], nlohmann::json::parse(R"([{"severity":"low"}])"));
    EXPECT_EQ(value["summary"].get<std::string>(), approve.substr(approve.size() - 800));

    auto pick = verdict_block(R"({"verdict":"pick"})");
    EXPECT_EQ(review_value(pick), (nlohmann::json{{"verdict", "pick"}, {"summary", pick}}));
    auto pass = "fine" + verdict_block(R"({"verdict":"pass"})");
    EXPECT_EQ(review_value(pass), prompts::no_verdict(pass));
}

TEST(RunValues, OnlyTheBooleanTrueIsolatesRoomAnswers) {
    EXPECT_TRUE(isolates_room_answers({{"room_answer_isolation", true}}));
    for (const auto& no : {nlohmann::json{{"room_answer_isolation", "true"}}, nlohmann::json{{"room_answer_isolation", 1}},
                           nlohmann::json::object(), nlohmann::json::array({true})})
        EXPECT_FALSE(isolates_room_answers(no)) << no.dump();
}

TEST(RunValues, AFollowUpProvesAMergeOnlyOfTheQuestsOwnPullRequest) {
    const std::string quest_pr = "https://github.com/acme/app/pull/7";
    struct Case {
        const char* name;
        std::optional<std::string> state, pr_url;
        std::optional<std::int64_t> pr_number;
        std::optional<std::string> checked, repo;
        FollowupSync want;
    };
    for (const auto& c : std::vector<Case>{
             {"no state", std::nullopt, quest_pr, 7, std::nullopt, "acme/app", {}},
             {"unchanged", "unchanged", std::nullopt, std::nullopt, std::nullopt, std::nullopt, PrUnchanged{}},
             {"open", "open", quest_pr, 7, std::nullopt, "acme/app", {}},
             {"merged, repo differs in case", "merged", quest_pr, 7, std::nullopt, "ACME/App", quest_pr},
             {"merged, repo as a web address", "merged", quest_pr, 7, std::nullopt, "https://github.com/acme/app", {}},
             {"number disagrees", "merged", quest_pr, 8, std::nullopt, "acme/app", {}},
             {"checked the same", "merged", quest_pr, 7, quest_pr, std::nullopt, quest_pr},
             {"checked another", "merged", quest_pr, 7, "https://github.com/acme/app/pull/9", "acme/app", {}},
         }) {
        runners::RunnerCompletion completion;
        completion.publish_pr_state = c.state;
        completion.pr_url = c.pr_url;
        completion.pr_number = c.pr_number;
        completion.checked_pr_url = c.checked;
        EXPECT_EQ(verified_followup_sync(completion, quest_pr, c.repo), c.want) << c.name;
    }
}

}  // namespace
}  // namespace nubo::runner_server
