// The runner's requests beside the poll: workspaces questions, reports, GitHub uploads and shell output.
#include "agent/src/remote_runner/api.hpp"

#include "agent/tests/support/fake_nubo.hpp"

#include "shared/src/runners/closed_task.hpp"
#include "shared/src/runners/disk_notice.hpp"
#include "shared/src/runners/pr_checks.hpp"
#include "shared/src/shell/shell.hpp"

#include "core/tests/support/run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::remote_runner {
namespace {

using testing::FakeNubo;
using testing::run_task;

const Uuid kQuest = core::parse_uuid("0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f").value();
const Uuid kOther = core::parse_uuid("11111111-0000-4000-8000-111111111111").value();

// What one request came to: "ok", or the error's text.
template <class T>
std::string outcome(const Result<T>& r) { return r ? "ok" : r.error().what(); }

TEST(RunnerRequests, StatusOnlyRequestsGoToTheirRoutesAndNameThemselvesWhenRefused) {
    using Call = std::function<core::Task<Result<>>(const RunnerApi&)>;
    struct Case {
        const char* path;
        Call call;
        const char* refused;
        const char* unreachable;
    } cases[] = {
        {"/disk", [](const RunnerApi& a) { return a.disk_notice(runners::DiskNotice{}); },
         "runner disk notice returned 503 Service Unavailable", "runner disk notice failed: "},
        {"/pr-checks", [](const RunnerApi& a) { return a.pr_check_result(runners::RunnerPrCheckResult{}); },
         "runner PR check returned 503 Service Unavailable", "runner PR check failed: "},
        {"/shell/0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f/finish",
         [](const RunnerApi& a) { return a.shell_finish(kQuest, shell::ShellFinish{"done"}); },
         "shell finish returned 503 Service Unavailable", "shell finish failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        FakeNubo nubo([](const testing::Seen&, std::size_t n) { return FakeNubo::answer(n == 0 ? 204 : 503); });
        auto api = nubo.api();
        EXPECT_EQ(outcome(run_task(c.call(api))), "ok");
        EXPECT_EQ(outcome(run_task(c.call(api))), c.refused);
        auto seen = nubo.seen();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].target, nubo.runner_path(c.path));
        EXPECT_EQ(seen[0].header("authorization"), std::string("Runner ") + FakeNubo::kToken);
        EXPECT_TRUE(nlohmann::json::parse(seen[0].body).is_object());

        RunnerApi unreachable("http://127.0.0.1:1", "t", FakeNubo::kRunner);
        EXPECT_TRUE(outcome(run_task(c.call(unreachable))).starts_with(c.unreachable));
    }
}

TEST(RunnerRequests, ClosedTasksPreferEntriesAndFallBackToBareIds) {
    struct Case {
        const char* name;
        unsigned status;
        std::string answer;
        std::vector<runners::ClosedTask> want;
        std::string error;
    } cases[] = {
        {"entries win over ids", 200,
         R"({"closed":["11111111-0000-4000-8000-111111111111"],"entries":[{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","status":"done","idle_since":null}]})",
         {{kQuest, "done", std::nullopt}}, ""},
        {"ids alone, in order", 200,
         R"({"closed":["0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","11111111-0000-4000-8000-111111111111"]})",
         {{kQuest, "closed", std::nullopt}, {kOther, "closed", std::nullopt}}, ""},
        {"an empty object", 200, "{}", {}, ""},
        {"refused", 500, "", {}, "runner workspaces returned 500 Internal Server Error"},
        {"not an answer", 200, R"({"closed":"x"})", {}, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNubo nubo([&](const testing::Seen&, std::size_t) { return FakeNubo::answer(c.status, c.answer); });
        auto closed = run_task(nubo.api().closed_tasks({kQuest, kOther}, true));
        if (c.error.empty()) {
            ASSERT_TRUE(closed) << closed.error().what();
            EXPECT_EQ(*closed, c.want);
        } else {
            ASSERT_FALSE(closed);
            if (c.status != 200) {
                EXPECT_EQ(closed.error().what(), c.error);
            }
        }
        EXPECT_EQ(nubo.seen().at(0).body,
                  R"({"pressure":true,"tasks":["0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","11111111-0000-4000-8000-111111111111"]})");
    }
}

TEST(RunnerRequests, QuestPrefixesAskWithTheirOwnKeyAndTexts) {
    FakeNubo nubo([](const testing::Seen&, std::size_t n) {
        if (n > 0) return FakeNubo::answer(502);
        return FakeNubo::answer(
            200, R"({"closed":[],"quests":[{"prefix":"0b5c2d6e8f1a","id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f"}]})");
    });
    auto api = nubo.api();
    auto quests = run_task(api.quest_prefixes({"0b5c2d6e8f1a"}));
    ASSERT_TRUE(quests) << quests.error().what();
    EXPECT_EQ(*quests, (std::vector<runners::PrefixMatch>{{"0b5c2d6e8f1a", kQuest}}));
    EXPECT_EQ(nubo.seen().at(0).target, nubo.runner_path("/workspaces"));
    EXPECT_EQ(nubo.seen().at(0).body, R"({"prefixes":["0b5c2d6e8f1a"]})");
    EXPECT_EQ(outcome(run_task(api.quest_prefixes({"x"}))), "runner quest prefixes returned 502 Bad Gateway");
    RunnerApi unreachable("http://127.0.0.1:1", "t", FakeNubo::kRunner);
    EXPECT_TRUE(outcome(run_task(unreachable.quest_prefixes({"x"}))).starts_with("runner quest prefix request failed: "));
}

TEST(RunnerRequests, ShellOutputTellsWhetherTheServerWantsTheCommandCancelled) {
    struct Case {
        const char* name;
        unsigned status;
        const char* answer;
        std::string want;  // "cancel", "go on" or the error
    } cases[] = {
        {"cancel asked", 200, R"({"cancel":true})", "cancel"},
        {"cancel not asked", 200, R"({"cancel":false})", "go on"},
        {"no cancel member", 200, "{}", "go on"},
        {"a cancel that is not a flag", 200, R"({"cancel":null})", "go on"},
        {"the command is no longer running", 409, "", "cancel"},
        {"an answer that is not JSON", 200, "ok", "shell output answer is not JSON"},
        {"refused", 500, "", "shell output returned 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNubo nubo([&](const testing::Seen&, std::size_t) { return FakeNubo::answer(c.status, c.answer); });
        auto said = run_task(nubo.api().shell_output(kQuest, shell::ShellOutput{"line\n"}));
        EXPECT_EQ(!said ? said.error().what() : *said ? "cancel" : "go on", c.want);
        EXPECT_EQ(nubo.seen().at(0).target, nubo.runner_path("/shell/0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f/output"));
        EXPECT_EQ(nubo.seen().at(0).body, R"({"chunk":"line\n"})");
    }
}

TEST(RunnerRequests, GithubUploadsHandBackEveryAnswer) {
    FakeNubo nubo([](const testing::Seen&, std::size_t) { return FakeNubo::answer(405); });
    auto answer = run_task(nubo.api().post_github(R"({"notifications":[]})"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 405u);
    EXPECT_EQ(nubo.seen().at(0).target, nubo.runner_path("/github"));
    EXPECT_EQ(nubo.seen().at(0).body, R"({"notifications":[]})");
    RunnerApi unreachable("http://127.0.0.1:1", "t", FakeNubo::kRunner);
    auto failed = run_task(unreachable.post_github("{}"));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(std::string(failed.error().what()).starts_with("GitHub feed upload failed: "));
}

}  // namespace
}  // namespace nubo::remote_runner
