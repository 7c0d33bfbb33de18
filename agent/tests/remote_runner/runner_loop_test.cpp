// The control loop against a stand-in server of our own: what it offers, when it beats, how it
// paces itself, and how a stop message ends it.
#include "agent/src/remote_runner/runner_loop.hpp"

#include "agent/src/remote_runner/root.hpp"
#include "shared/src/runners/poll.hpp"
#include "core/json/writer.hpp"

#include "agent/tests/support/fake_nubo.hpp"

#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::remote_runner {
namespace {

using testing::FakeNubo;
using testing::Seen;
using Clock = std::chrono::steady_clock;

TEST(RunnerLoop, FirstPollOffersEveryKindAndAQuickRetryComesWithoutHeartbeat) {
    testing::TempDir root;
    auto [stop_tx, stop_rx] = StopChannel::make();
    std::mutex mutex;  // guards polls
    std::vector<std::pair<Clock::time_point, std::string>> polls;
    FakeNubo::Handler handler;
    FakeNubo nubo([&](const Seen& s, std::size_t n) { return handler(s, n); });
    handler = [&](const Seen& s, std::size_t n) {
        if (s.target != nubo.runner_path("/poll")) return FakeNubo::answer(404);
        {
            std::lock_guard g(mutex);
            polls.emplace_back(Clock::now(), s.body);
        }
        if (n == 0) return FakeNubo::answer(200, R"({"status":"online","retry":true})");
        stop_tx.send(std::monostate{});
        return FakeNubo::answer(200, R"({"status":"online","github_feed":true})");
    };

    auto outbox = outbox::Outbox::open(testing::test_io().get_executor(), root.path(),
                                       outbox::api_deliverer(nubo.api())).value();
    auto feed = std::make_shared<std::atomic<std::uint8_t>>(github_feed::kSwitchUnknown);
    auto result = testing::run_task(runner_loop(nubo.api(), root.path(), resources::Budget{}, std::make_shared<RunningJobs>(),
                                                outbox, std::move(stop_rx), feed));
    ASSERT_TRUE(result) << result.error().what();
    EXPECT_EQ(feed->load(), github_feed::kSwitchOn) << "the answer that switched the feed on";

    std::lock_guard g(mutex);
    ASSERT_EQ(polls.size(), 2u);
    auto first = nlohmann::ordered_json::parse(polls[0].second);
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"heartbeat", "kinds", "shell", "terminal", "views", "pr_checks"}));
    EXPECT_EQ(first["kinds"], nlohmann::ordered_json::parse(
                                  R"(["turn","aside","direct","quick","action","task","followup","review","publish"])"));
    for (const char* off : {"shell", "terminal", "views", "pr_checks"}) EXPECT_EQ(first[off], false) << off;
    EXPECT_EQ(first["heartbeat"]["capabilities"]["terminal"], false);
    EXPECT_TRUE(first["heartbeat"]["leases"].empty());

    auto second = nlohmann::json::parse(polls[1].second);
    EXPECT_TRUE(second["heartbeat"].is_null());
    auto gap = polls[1].first - polls[0].first;
    EXPECT_GE(gap, std::chrono::seconds(2));
    EXPECT_LT(gap, std::chrono::milliseconds(3500));
}

TEST(RunnerLoop, OffersAndPacing) {
    struct Offered {
        Offer offer;
        std::size_t kinds;
    } offers[] = {
        {{true, true, false, 5}, 9},
        {{true, true, true, 5}, 5},   // a low disk takes no quest work
        {{false, true, false, 5}, 4},
        {{true, true, false, 0}, 0},  // job users configured and none free
        {{false, false, false, 5}, 0},
    };
    for (const auto& o : offers) EXPECT_EQ(offered_kinds(o.offer).size(), o.kinds);

    auto now = Clock::now();
    BeatClock beats;
    EXPECT_TRUE(beats.due(now, false, false));
    beats.last = now;
    EXPECT_FALSE(beats.due(now + std::chrono::milliseconds(14'999), false, false));
    EXPECT_TRUE(beats.due(now + std::chrono::seconds(15), false, false));
    EXPECT_TRUE(beats.due(now + std::chrono::seconds(1), true, false));

    runners::RunnerPolled idle{"online"};
    EXPECT_EQ(pace_after(idle, false), std::chrono::milliseconds(45'000));
    EXPECT_EQ(pace_after(idle, true), std::chrono::milliseconds(15'000));
    idle.retry = true;
    auto quick = pace_after(idle, false);
    ASSERT_TRUE(quick);
    EXPECT_GE(*quick, std::chrono::seconds(2));
    EXPECT_LT(*quick, std::chrono::seconds(3));
}

}  // namespace
}  // namespace nubo::remote_runner

namespace nubo::remote_runner {
namespace {

// A claimed job runs in the loop's job task, and its completion reaches the lease's route.
TEST(RunnerLoop, AClaimedJobEndsWithTheCompletionOfItsWork) {
    testing::TempDir root;
    ASSERT_TRUE(prepare_root(root.path()));
    auto [stop_tx, stop_rx] = StopChannel::make();
    runners::RunnerJob job;
    job.lease_id = core::new_uuid();
    job.run_id = core::new_uuid();
    job.session_id = core::new_uuid();
    job.agent_id = core::new_uuid();
    job.runner_id = FakeNubo::kRunner;
    job.kind = "turn";
    job.cli = "grok";
    job.workspace.key = "sessions/a";
    job.timeout_secs = 60;
    runners::RunnerPolled with_job;
    with_job.status = "online";
    with_job.job = job;
    const std::string complete = "/api/runner/leases/" + core::to_string(job.lease_id) + "/complete";
    std::mutex mutex;  // guards completion
    std::string completion;
    FakeNubo::Handler handler;
    FakeNubo nubo([&](const Seen& s, std::size_t n) { return handler(s, n); });
    handler = [&](const Seen& s, std::size_t n) {
        if (s.target == complete) {
            std::lock_guard g(mutex);
            completion = s.body;
            stop_tx.send(std::monostate{});
            return FakeNubo::answer(200, "{}");
        }
        if (s.target != nubo.runner_path("/poll")) return FakeNubo::answer(204);
        return FakeNubo::answer(200, n == 0 ? core::json::to_text(with_job) : R"({"status":"online"})");
    };

    auto outbox = outbox::Outbox::open(testing::test_io().get_executor(), root.path(),
                                       outbox::api_deliverer(nubo.api())).value();
    auto feed = std::make_shared<std::atomic<std::uint8_t>>(github_feed::kSwitchUnknown);
    auto result = testing::run_task(runner_loop(nubo.api(), root.path(), resources::Budget{}, std::make_shared<RunningJobs>(),
                                                outbox, std::move(stop_rx), feed));
    ASSERT_TRUE(result) << result.error().what();
    std::lock_guard g(mutex);
    auto sent = nlohmann::json::parse(completion);
    EXPECT_EQ(sent["exit_code"], 1);
    EXPECT_EQ(sent["error"], "local runners support Claude, Codex, Cursor, OpenCode and omp jobs");
    EXPECT_EQ(sent["workspace_key"], "sessions/a");
    EXPECT_TRUE(std::filesystem::is_directory(root.path() / "workspaces" / "sessions" / "a"));
}

}  // namespace
}  // namespace nubo::remote_runner
