// The rules that decide whether a pull-request action may act, and the texts about its schedule
// and its outcome.
#include "shared/src/pr_actions/action_rules.hpp"

#include "shared/src/schedules/schedules.hpp"

#include <gtest/gtest.h>

namespace nubo::pr_actions {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kSha = "1a2b3c4d" + std::string(32, 'e');

ActionSpec spec(ActionKind kind = ActionKind::merge) {
    return ActionSpec{.kind = kind, .repo = "Acme/App", .number = 12, .sha = kSha};
}

Facts owned_facts() {
    return Facts{.granted = true,
                 .quest_repo = "acme/app",
                 .quest_pr = 12,
                 .published_head = kSha,
                 .review = Review::approved,
                 .checks = {Checks::State::passed, {}}};
}

constexpr std::string_view kRule =
    ". Nubo merges only when the independent review approved this exact head and the quest's local checks passed";

TEST(ActionRules, OwnershipChecksTheHeadFirst) {
    EXPECT_TRUE(full_sha(std::string(40, 'F')));
    EXPECT_FALSE(full_sha(std::string(39, 'a')));
    EXPECT_FALSE(full_sha(std::string(39, 'a') + "g"));

    EXPECT_EQ(ownership_problem(spec(), owned_facts()), std::nullopt) << "repository letter case does not count";
    auto cancelled = owned_facts();
    cancelled.quest_cancelled = true;
    auto short_head = spec();
    short_head.sha = std::string(39, 'a');
    EXPECT_EQ(ownership_problem(short_head, cancelled),
              std::string(39, 'a') + " is not a full 40 character commit sha; pin the exact head");
    EXPECT_EQ(ownership_problem(spec(), cancelled), "the quest was cancelled");
    auto ungranted = owned_facts();
    ungranted.granted = false;
    EXPECT_EQ(ownership_problem(spec(), ungranted),
              "No enabled allow rule in Settings > Rules lets agents act on pull requests in Acme/App");
    auto other = owned_facts();
    other.quest_pr = 13;
    EXPECT_EQ(ownership_problem(spec(), other),
              "Acme/App#12 is not this quest's own pull request; agents act only on the pull request Nubo opened for "
              "the quest");
}

TEST(ActionRules, MergeRecord) {
    auto with = [](auto change) {
        auto f = owned_facts();
        change(f);
        return merge_record_problem(spec(), f);
    };
    EXPECT_EQ(with([](Facts&) {}), std::nullopt);
    EXPECT_EQ(with([](Facts& f) { f.published_head.reset(); }),
              "Nubo has no record of publishing a reviewed head since the quest's last change" + std::string(kRule));
    auto capitals = kSha;
    for (auto& c : capitals) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(with([&](Facts& f) { f.published_head = capitals; }),
              "the review approved 1A2B3C4D, not 1a2b3c4d" + std::string(kRule));
    EXPECT_EQ(with([](Facts& f) { f.review = Review::missing; }),
              "no independent review is on record for this head" + std::string(kRule));
    EXPECT_EQ(with([](Facts& f) { f.checks = {Checks::State::failed, {"lint", "e2e"}}; }),
              "local checks failed (lint, e2e)" + std::string(kRule));
    EXPECT_EQ(with([](Facts& f) { f.checks = {}; }),
              "the quest's last report lists no passing local checks" + std::string(kRule));
}

TEST(ActionRules, Triggers) {
    auto fired = [](const char* type) { return std::optional<json>(json{{"type", type}}); };
    struct Case {
        std::optional<std::string> awaited;
        std::optional<json> fired;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"task.finished", fired("review.finished"), std::nullopt},
        {"task.merged", fired("task.merged"), std::nullopt},
        {"task.merged", fired("task.pr_closed"), "the pull request closing unmerged came first, not the pull request merging"},
        {"task.pr_closed", fired("x.y"), "another event came first, not the pull request closing unmerged"},
        {std::nullopt, fired("task.cancelled"), "the quest was cancelled"},
        {std::nullopt, fired("task.merged"), std::nullopt},
        {"task.merged", std::nullopt, "it waited too long: the event it was waiting for never came"},
        {"task.merged", json{{"type", 3}}, "it waited too long: the event it was waiting for never came"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(trigger_problem(c.awaited, c.fired), c.want) << c.awaited.value_or("-");
}

TEST(ActionRules, ReviewsAndChecksFromTheRecord) {
    EXPECT_EQ(review_from_verdict(" approve "), Review::approved);
    EXPECT_EQ(review_from_verdict("request_changes"), Review::changes);
    EXPECT_EQ(review_from_verdict("Approved"), Review::no_verdict);
    EXPECT_EQ(review_from_verdict(std::nullopt), Review::no_verdict);

    EXPECT_EQ(checks_on_record({json("lint")}).state, Checks::State::missing);
    EXPECT_EQ(checks_on_record({json{{"check", "unit"}, {"result", " PASSED "}}}).state, Checks::State::passed);
    auto failed = checks_on_record({json{{"result", "fail"}}, json{{"check", "e2e"}, {"result", "pass"}}, json(4)});
    EXPECT_EQ(failed, (Checks{Checks::State::failed, {"a check"}}));
    EXPECT_EQ(checks_on_record({}).state, Checks::State::missing);
}

TEST(ActionRules, ScheduleStates) {
    const auto now = Timestamp(1'700'000'000s);
    auto base = [] {
        schedules::AgentSchedule s;
        s.kind = "action";
        return s;
    };
    auto ran = base();
    ran.enabled = false;
    ran.outcome = json{{"status", "ran"}, {"reason", ""}, {"merge_sha", "9f8e7d6c5b4a"}};
    EXPECT_EQ(pr_actions::schedule_state(ran, now), "ran, merge commit 9f8e7d6c");
    auto weird = base();
    weird.outcome = json{{"status", "weird"}, {"reason", "x"}};
    EXPECT_EQ(schedule_state(weird, now), "failed: x");
    auto skipped = base();
    skipped.outcome = json{{"status", "skipped"}, {"reason", "late"}};
    EXPECT_EQ(schedule_state(skipped, now), "skipped: late");
    auto waiting = base();
    waiting.on_event = "task.merged";
    EXPECT_EQ(schedule_state(waiting, now), "waits for the pull request merging (gives up later)");
    waiting.run_at = now + 65min;
    EXPECT_EQ(schedule_state(waiting, now), "waits for the pull request merging (gives up 2023-11-14 23:18 UTC)");
    auto paused = base();
    paused.enabled = false;
    EXPECT_EQ(schedule_state(paused, now), "paused");
    paused.fired = json{{"type", "task.merged"}};
    EXPECT_EQ(schedule_state(paused, now), "running now");
    auto timed = base();
    timed.next_run_at = now + 1h;
    EXPECT_EQ(schedule_state(timed, now), "runs at 2023-11-14 23:13 UTC");
    timed.next_run_at = now;
    EXPECT_EQ(schedule_state(timed, now), "runs now");
}

TEST(ActionRules, OutcomeLines) {
    EXPECT_EQ(lower_first("Ärger"), "ärger");
    EXPECT_EQ(lower_first("\u0130x"), "i\u0307x") << "one character may lower to two";
    EXPECT_EQ(lower_first(""), "");
    auto merge = ActionSpec{.kind = ActionKind::merge, .repo = "acme/app", .number = 12, .sha = kSha};
    EXPECT_EQ(outcome_line(merge, {OutcomeStatus::ran, "all good", "abcdef0123"}),
              "Squash-merged acme/app#12 at 1a2b3c4d, merge commit abcdef01");
    EXPECT_EQ(outcome_line(merge, {OutcomeStatus::skipped, "the quest was cancelled", {}}),
              "Skipped: squash-merge acme/app#12 at 1a2b3c4d, because the quest was cancelled");
    auto rerun = merge;
    rerun.kind = ActionKind::rerun_checks;
    rerun.sha = "abc";
    EXPECT_EQ(outcome_line(rerun, {OutcomeStatus::failed, "no runs", {}}),
              "Could not rerun failed checks on acme/app#12 at abc: no runs");
    EXPECT_EQ(outcome_line(rerun, {OutcomeStatus::ran, "2 reruns", {}}), "Reran failed checks on acme/app#12 at abc: 2 reruns");

    const std::string url = "https://github.com/ACME/app/pull/12";
    EXPECT_EQ(merged_pr_url(spec(), {OutcomeStatus::ran, "", {}}, url), url);
    EXPECT_EQ(merged_pr_url(spec(), {OutcomeStatus::skipped, "", {}}, url), std::nullopt);
    EXPECT_EQ(merged_pr_url(spec(), {OutcomeStatus::ran, "", {}}, "https://github.com/acme/app/pull/13"), std::nullopt);
    EXPECT_EQ(merged_pr_url(spec(ActionKind::close), {OutcomeStatus::ran, "", {}}, url), std::nullopt);

    auto read = Outcome::from_output("\n{\"status\":\"ran\",\"reason\":\"\"}\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (Outcome{OutcomeStatus::ran, "", {}}));
    EXPECT_FALSE(Outcome::from_output(R"({"status":"ran"})"));
    EXPECT_FALSE(Outcome::from_output("done"));
}

TEST(ActionRules, RepositoriesOfAnAllowRule) {
    EXPECT_EQ(clean_repos({" https://github.com/acme/app/ ", "ACME/app", ""}).value(), std::vector<std::string>{"acme/app"});
    EXPECT_EQ(clean_repos({"https://github.com/https://github.com/a/b"}).value(), std::vector<std::string>{"a/b"});
    EXPECT_EQ(clean_repos({"acme"}).error(), "acme is not a repository name like owner/repo.");
    EXPECT_EQ(clean_repos({"acme/app/x"}).error(), "acme/app/x is not a repository name like owner/repo.");
    EXPECT_EQ(clean_repos({"acme/.."}).error(), "acme/.. is not a repository name like owner/repo.");
    std::vector<std::string> many;
    for (int i = 0; i < 21; ++i) many.push_back("acme/r" + std::to_string(i));
    EXPECT_EQ(clean_repos(many).error(), "An approved action can name at most 20 repositories.");
    many.pop_back();
    EXPECT_EQ(clean_repos(many)->size(), 20u);
}

}  // namespace
}  // namespace nubo::pr_actions
