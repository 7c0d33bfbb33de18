// The runner's protocol client: its addresses, its credential, and how JSON bodies are sent.
#include "agent/src/remote_runner/api.hpp"

#include "agent/tests/support/fake_nubo.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"

#include "shared/src/shell/shell.hpp"

#include <gtest/gtest.h>

namespace nubo::remote_runner {
namespace {

using testing::FakeNubo;
using testing::LogCapture;
using testing::run_task;
using testing::ScopedEnv;

const Uuid kId = core::parse_uuid("0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f").value();
constexpr std::string_view kGzipRefused = "Nubo API does not accept gzip request bodies, sending plain JSON";

struct PlainBodiesReset {
    PlainBodiesReset() { PLAIN_BODIES.store(false); }
    ~PlainBodiesReset() { PLAIN_BODIES.store(false); }
};

TEST(RunnerApi, BuildsItsAddressesFromTheBaseWithoutTrailingSlashes) {
    RunnerApi api("http://nubo.test:8080///", "t", kId);
    EXPECT_EQ(api.base_url(), "http://nubo.test:8080");
    EXPECT_EQ(api.runner_url("/poll"), "http://nubo.test:8080/api/runner/0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f/poll");
    EXPECT_EQ(api.lease_url(kId, "/complete"),
              "http://nubo.test:8080/api/runner/leases/0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f/complete");

    // Only the first "http" becomes "ws": a later one in the address stays.
    struct Case { const char* base; const char* want; } cases[] = {
        {"https://h/http", "wss://h/http/api/runner/0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f/terminal/"
                           "0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f/socket"},
        {"http://h", "ws://h/api/runner/0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f/terminal/"
                     "0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f/socket"},
    };
    for (const auto& c : cases) EXPECT_EQ(RunnerApi(c.base, "t", kId).terminal_socket_url(kId), c.want);
}

TEST(RunnerApi, ComesFromTheEnvironment) {
    ScopedEnv url("WORLD_RUNNER_URL", "http://h/"), token("WORLD_RUNNER_TOKEN", "t");
    {
        ScopedEnv id("WORLD_RUNNER_ID", "0B5C2D6E8F1A4C3B9D2E7A6B5C4D3E2F");
        auto api = RunnerApi::from_env();
        ASSERT_TRUE(api) << api.error().what();
        EXPECT_EQ(api->runner_url(""), "http://h/api/runner/0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f");
    }
    {
        ScopedEnv id("WORLD_RUNNER_ID", "runner-1");
        EXPECT_TRUE(RunnerApi::from_env().error().what().starts_with("invalid WORLD_RUNNER_ID: "));
    }
    {
        ScopedEnv id("WORLD_RUNNER_ID", "0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f"), blank("WORLD_RUNNER_TOKEN", "   ");
        EXPECT_TRUE(RunnerApi::from_env().error().what().starts_with("WORLD_RUNNER_TOKEN is required"));
    }
    ScopedEnv id("WORLD_RUNNER_ID", std::nullopt);
    EXPECT_TRUE(RunnerApi::from_env().error().what().starts_with("WORLD_RUNNER_ID is required"));
}

TEST(SendJson, SendsGzipWithTheRunnerCredentialAndNeverLogsTheToken) {
    PlainBodiesReset reset;
    LogCapture log({}, "trace");
    FakeNubo nubo([](const auto&, std::size_t) { return FakeNubo::answer(200, "{}"); });
    auto api = nubo.api();
    auto answer = run_task(send_json(api, R"({"kinds":["turn"]})", api.post(api.runner_url("/poll"))));
    ASSERT_TRUE(answer) << answer.error().what();
    EXPECT_EQ(answer->status, 200u);

    auto seen = nubo.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, nubo.runner_path("/poll"));
    EXPECT_EQ(seen[0].header("authorization"), std::string("Runner ") + FakeNubo::kToken);
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_TRUE(seen[0].gzipped);
    EXPECT_EQ(seen[0].body, R"({"kinds":["turn"]})");

    // A failing request too: its error text carries no credential either.
    RunnerApi unreachable("http://127.0.0.1:1", FakeNubo::kToken, kId);
    auto failed = run_task(send_json(unreachable, "{}", unreachable.post(unreachable.runner_url("/poll"))));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().what().find(FakeNubo::kToken), std::string::npos);
    for (const auto& r : log.records()) {
        EXPECT_EQ(r.message.find(FakeNubo::kToken), std::string::npos) << r.message;
        for (const auto& [k, v] : r.fields) EXPECT_EQ(v.find(FakeNubo::kToken), std::string::npos) << k;
    }
}

TEST(SendJson, FallsBackToPlainBodiesOnlyWhenThePlainResendIsTaken) {
    struct Case {
        const char* name;
        unsigned to_gzip;
        unsigned to_plain;
        unsigned sees;
        bool plain_after;
    } cases[] = {
        {"refused with 415, plain taken", 415, 200, 200, true},
        {"refused with 400, plain taken", 400, 204, 204, true},
        {"400 to both", 400, 400, 400, false},
        {"400, then the plain resend fails", 400, 500, 500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlainBodiesReset reset;
        LogCapture log;
        FakeNubo nubo([&](const testing::Seen& s, std::size_t) {
            return FakeNubo::answer(s.gzipped ? c.to_gzip : c.to_plain);
        });
        auto api = nubo.api();
        auto answer = run_task(send_json(api, R"({"a":1})", api.post(api.runner_url("/claim"))));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.sees);
        EXPECT_EQ(PLAIN_BODIES.load(), c.plain_after);
        EXPECT_EQ(log.with_message(kGzipRefused).size(), c.plain_after ? 1u : 0u);

        // The next body goes plain at once, or compressed again.
        run_task(send_json(api, R"({"b":2})", api.post(api.runner_url("/claim"))));
        auto seen = nubo.seen();
        ASSERT_EQ(seen.size(), c.plain_after ? 3u : 4u);
        EXPECT_TRUE(seen[0].gzipped);
        EXPECT_FALSE(seen[1].gzipped);
        EXPECT_FALSE(seen[1].has("content-encoding"));
        EXPECT_EQ(seen[1].body, R"({"a":1})");
        EXPECT_EQ(seen[2].gzipped, !c.plain_after);
        EXPECT_EQ(log.with_message(kGzipRefused).size(), c.plain_after ? 1u : 0u);
    }
}

TEST(SendJson, OtherRefusalsComeBackUnchangedWithoutAResend) {
    PlainBodiesReset reset;
    FakeNubo nubo([](const auto&, std::size_t) { return FakeNubo::answer(500, "down"); });
    auto api = nubo.api();
    auto answer = run_task(send_json(api, "{}", api.post(api.runner_url("/disk"))));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500u);
    EXPECT_EQ(answer->body, "down");
    EXPECT_EQ(nubo.seen().size(), 1u);
}

TEST(RunnerApi, StatusErrorsNameTheRequestAndTheReasonPhrase) {
    EXPECT_EQ(status_error("runner heartbeat", 503).what(), "runner heartbeat returned 503 Service Unavailable");
    EXPECT_EQ(status_error("lease heartbeat", 599).what(), "lease heartbeat returned 599 <unknown status code>");
    EXPECT_TRUE(ensure_success(204, "GitHub notifications"));
    EXPECT_EQ(ensure_success(404, "GitHub notifications").error().what(), "GitHub notifications returned 404 Not Found");
}

TEST(RunnerApi, ShellFinishReportsOnceAndTakesAConflictAsDone) {
    struct Case {
        const char* name;
        unsigned to_gzip;
        unsigned to_plain;
        std::size_t posts;
        std::string error;  // empty for success
        bool plain_after;
    } cases[] = {
        {"refused gzip with 415, plain taken", 415, 200, 2, "", true},
        {"already reported", 409, 409, 1, "", false},
        {"400, then the plain resend fails", 400, 500, 2, "shell finish returned 500 Internal Server Error", false},
        {"not found", 404, 404, 1, "shell finish returned 404 Not Found", false},
    };
    shell::ShellFinish finish{"done", 0, 12, "ok\n", false, 3, std::nullopt};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlainBodiesReset reset;
        LogCapture log;
        FakeNubo nubo([&](const testing::Seen& s, std::size_t) {
            return FakeNubo::answer(s.gzipped ? c.to_gzip : c.to_plain);
        });
        auto done = run_task(nubo.api().shell_finish(kId, finish));
        EXPECT_EQ(done ? std::string() : done.error().what(), c.error);
        auto seen = nubo.seen();
        ASSERT_EQ(seen.size(), c.posts);
        EXPECT_EQ(seen[0].target, nubo.runner_path("/shell/" + core::to_string(kId) + "/finish"));
        EXPECT_EQ(seen.back().body,
                  R"({"status":"done","exit_code":0,"duration_ms":12,"output":"ok\n","truncated":false,"total_bytes":3,"error":null})");
        EXPECT_EQ(PLAIN_BODIES.load(), c.plain_after);
        EXPECT_EQ(log.with_message(kGzipRefused).size(), c.plain_after ? 1u : 0u);
    }
}

}  // namespace
}  // namespace nubo::remote_runner
