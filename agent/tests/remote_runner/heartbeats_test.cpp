// The runner heartbeat, the lease heartbeat and its outcomes, the leases reported as held, and
// the metrics of a finished job.
#include "agent/src/remote_runner/heartbeats.hpp"

#include "agent/src/remote_runner/api.hpp"
#include "agent/tests/support/fake_nubo.hpp"

#include "shared/src/runners/poll.hpp"
#include "shared/src/telemetry/metrics.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::remote_runner {
namespace {

using testing::FakeNubo;
using testing::run_task;

const Uuid kA = core::parse_uuid("0a000000-0000-4000-8000-000000000000").value();
const Uuid kB = core::parse_uuid("0b000000-0000-4000-8000-000000000000").value();
const Uuid kC = core::parse_uuid("0c000000-0000-4000-8000-000000000000").value();
constexpr const char* kSteer = R"({"steers":[{"id":"0a000000-0000-4000-8000-000000000000","text":"go on",)"
                               R"("interrupt":false}],"timeout_secs":600})";

TEST(LeaseHeartbeat, TellsSteersGoneAndErrorsApart) {
    struct Case {
        const char* name;
        unsigned status;
        std::string body;
        bool with_beat;
        std::string outcome;  // "steers", "empty", "gone" or the error
    } cases[] = {
        {"steers", 200, kSteer, true, "steers"},
        {"an empty object", 200, "{}", true, "empty"},
        {"an answer that is not JSON", 200, "<html>", true, "empty"},
        {"a bodiless check ignores the body", 200, kSteer, false, "empty"},
        {"no content", 204, "", true, "empty"},
        {"created is not an answer", 201, kSteer, true, "lease heartbeat returned 201 Created"},
        {"unauthorized", 401, "", true, "gone"},
        {"not found", 404, "", false, "gone"},
        {"conflict", 409, "", true, "gone"},
        {"server error", 500, "", true, "lease heartbeat returned 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNubo nubo([&](const auto&, std::size_t) { return FakeNubo::answer(c.status, c.body); });
        auto api = nubo.api();
        std::optional<runners::LeaseBeat> beat;
        if (c.with_beat) beat = runners::LeaseBeat{true, {kB}};
        auto outcome = run_task(api.heartbeat_lease(kA, beat));

        std::string got;
        if (!outcome) got = outcome.error().what();
        else if (std::holds_alternative<LeaseGone>(*outcome)) got = "gone";
        else got = std::get<runners::LeaseSteers>(*outcome) == runners::LeaseSteers{} ? "empty" : "steers";
        EXPECT_EQ(got, c.outcome);

        auto seen = nubo.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, "/api/runner/leases/0a000000-0000-4000-8000-000000000000/heartbeat");
        EXPECT_EQ(seen[0].body, c.with_beat ? R"({"steer":true,"delivered":["0b000000-0000-4000-8000-000000000000"]})" : "");
        EXPECT_EQ(seen[0].has("content-type"), c.with_beat);
    }

    RunnerApi unreachable("http://127.0.0.1:1", "t", kA);
    auto failed = run_task(unreachable.heartbeat_lease(kA, std::nullopt));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().context().empty()) << "the transport error as it is";
}

TEST(RunnerHeartbeat, SendsCapabilitiesAndLeasesAndReadsTheStatus) {
    FakeNubo nubo([](const testing::Seen&, std::size_t before) {
        if (before == 0) return FakeNubo::answer(200, R"({"status":"paused","later":1})");
        if (before == 1) return FakeNubo::answer(200, "{}");
        return FakeNubo::answer(401);
    });
    auto api = nubo.api();
    auto status = run_task(api.heartbeat_runner({kB, kA}));
    ASSERT_TRUE(status) << status.error().what();
    EXPECT_EQ(status->status, "paused");

    auto seen = nubo.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, nubo.runner_path("/heartbeat"));
    auto body = nlohmann::json::parse(seen[0].body);
    EXPECT_TRUE(seen[0].body.starts_with(R"({"capabilities":{)"));
    EXPECT_EQ(body.size(), 2u);
    EXPECT_TRUE(body["capabilities"].is_object());
    EXPECT_EQ(body["leases"], nlohmann::json({core::to_string(kB), core::to_string(kA)}));

    EXPECT_EQ(run_task(api.heartbeat_runner({})).error().what(), "$: missing field \"status\" at line 1, column 1");
    EXPECT_EQ(run_task(api.heartbeat_runner({})).error().what(), "runner heartbeat returned 401 Unauthorized");
    RunnerApi unreachable("http://127.0.0.1:1", "t", kA);
    EXPECT_TRUE(run_task(unreachable.heartbeat_runner({})).error().what().starts_with("runner heartbeat failed: "));
}

TEST(HeldLeases, RunningJobsInOrderThenThoseStillFinishing) {
    RunningJobs running;
    running.add(kB, "agents/b");
    running.add(kA, "agents/a");
    std::vector<Uuid> finishing = {kC, kA};
    EXPECT_EQ(held_leases(running, finishing), (std::vector<Uuid>{kA, kB, kC}));
    EXPECT_TRUE(held_leases(RunningJobs{}, {}).empty());
}

TEST(JobMetrics, CountsTheJobAndObservesTheStagesItMeasured) {
    if (!telemetry::metrics_on()) {
        boost::asio::io_context never_run;  // metrics on, no push
        testing::ScopedEnv url("WORLD_METRICS_URL", "http://127.0.0.1:1");
        telemetry::start("runner", never_run);
    }
    job_metrics("turn", "claude", "ok", {.claim_ms = 1500, .prepare_ms = 20, .run_ms = 3000, .checkpoint_ms = std::nullopt, .execute_ms = 3100, .complete_ms = 5});
    auto text = telemetry::render();
    EXPECT_NE(text.find(R"(runner_jobs_total{kind="turn",cli="claude",outcome="ok"} 1)"), std::string::npos) << text;
    for (const char* stage : {"claim", "prepare", "run", "execute", "complete"}) {
        auto series = std::string(R"(runner_job_stage_seconds_count{kind="turn",cli="claude",stage=")") + stage + "\"} 1";
        EXPECT_NE(text.find(series), std::string::npos) << stage;
    }
    EXPECT_EQ(text.find(R"(stage="checkpoint")"), std::string::npos);
    EXPECT_NE(text.find(R"(runner_job_stage_seconds_sum{kind="turn",cli="claude",stage="claim"} 1.5)"), std::string::npos);
}

}  // namespace
}  // namespace nubo::remote_runner
