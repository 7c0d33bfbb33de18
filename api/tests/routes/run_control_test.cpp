// The Stop control of a run through the router as the server mounts it: withdrawing a queued run,
// stopping a running one, and the refusals.
#include "api/tests/support/auth_support.hpp"
#include "core/crypto/digest.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/log_capture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace nubo;
using nlohmann::json;
using nubo::testing::TestWorld;

namespace {

class RunControl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new TestWorld();
        auto& make = world_->make;
        org_ = make.org();
        owner_ = make.person({.name = "Olga", .email = "olga@acme.test"});
        make.member(org_, owner_, "member");
        agent_ = make.agent({.owner = owner_, .org = org_});
        device_ = make.device(owner_);
    }
    static void TearDownTestSuite() { delete world_; }

    template <class T, class... A>
    static T value(const std::string& sql, const A&... args) { return world_->value<T>(sql, args...); }

    static Uuid run(std::string kind, std::string status, std::string role = "task") {
        if (role == "main") {
            // An agent has one main session: each main run gets an agent of its own.
            auto agent = world_->make.agent({.owner = owner_, .org = org_});
            return world_->make.run(world_->make.session(agent), agent, {.kind = kind, .status = status});
        }
        auto quest = world_->make.quest(owner_, {.agent = agent_, .status = "in_progress"});
        auto session = world_->make.session(agent_, {.role = role, .quest = quest, .device = device_});
        return world_->make.run(session, agent_, {.kind = kind, .status = status, .quest = quest});
    }
    // A run a device holds under an active lease.
    static Uuid leased_run() {
        auto id = run("task", "running");
        auto lease = value<Uuid>("SELECT gen_random_uuid()");
        world_->exec("INSERT INTO runner_leases (id, run_id, runner_id, mcp_token_hash, expires_at) "
                     "VALUES ($1, $2, $3, $4, NOW() + INTERVAL '10 minutes')",
                     lease, id, device_, core::crypto::sha256(core::to_string(lease)));
        world_->exec("UPDATE session_runs SET lease_id = $2, started_at = NOW() WHERE id = $1", id, lease);
        return id;
    }
    static nubo::testing::Sent stop(const Uuid& run, const std::string& body = "{}") {
        return nubo::testing::send(world_->router, "POST", "/api/world/runs/" + core::to_string(run) + "/stop",
                                   {{"cookie", nubo::testing::session_cookie(owner_)},
                                    {"content-type", "application/json"}},
                                   body);
    }
    static std::string status_of(const Uuid& run) {
        return value<std::string>("SELECT status FROM session_runs WHERE id = $1", run);
    }

    nubo::testing::ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    nubo::testing::ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};
    static inline TestWorld* world_ = nullptr;
    static inline Uuid org_, owner_, agent_, device_;
};

TEST_F(RunControl, AnEmptyBodyWithdrawsAQueuedRun) {
    auto queued = run("task", "queued");
    auto r = stop(queued);
    ASSERT_EQ(r.status, 202) << r.body;
    EXPECT_EQ(json::parse(r.body), json::parse(R"({"mode":"withdraw","withdrawn":true})"));
    EXPECT_EQ(status_of(queued), "cancelled");
    EXPECT_EQ(value<std::string>("SELECT error FROM session_runs WHERE id = $1", queued),
              "Withdrawn by Olga before it started. Do not restart this work unless they ask.");
    EXPECT_EQ(value<std::string>("SELECT stop_requested_by FROM session_runs WHERE id = $1", queued), "Olga");
    EXPECT_EQ(stop(queued).status, 409) << "nothing left to withdraw";
}

TEST_F(RunControl, RefusalsAreBareAndChangeNothing) {
    struct Case {
        const char* name;
        Uuid run;
        std::string body;
        std::string status_after;
    };
    const Case cases[] = {
        {"a queued turn", run("turn", "queued", "main"), "{}", "queued"},
        {"a running turn", run("turn", "running", "main"), "{}", "running"},
        {"a step of a queued run", run("task", "queued"), R"({"mode":"step"})", "queued"},
        {"withdrawing a running run", run("task", "running"), R"({"mode":"withdraw"})", "running"},
        {"a finished run", run("task", "completed"), "{}", "completed"},
    };
    for (const auto& c : cases) {
        auto r = stop(c.run, c.body);
        EXPECT_EQ(r.status, 409) << c.name;
        EXPECT_EQ(r.body, "") << c.name;
        EXPECT_EQ(status_of(c.run), c.status_after) << c.name;
    }
    EXPECT_EQ(stop(value<Uuid>("SELECT gen_random_uuid()")).status, 404);
}

TEST_F(RunControl, StoppingALeasedRunFailsItAndCancelsItsLease) {
    auto leased = leased_run();
    auto r = stop(leased, R"({"mode":"run"})");
    ASSERT_EQ(r.status, 202) << r.body;
    EXPECT_EQ(json::parse(r.body), json::parse(R"({"mode":"run","withdrawn":false})"));
    EXPECT_EQ(status_of(leased), "failed");
    EXPECT_EQ(value<std::string>("SELECT error FROM session_runs WHERE id = $1", leased),
              "Stopped by Olga. Do not restart this work unless they ask.");
    EXPECT_EQ(value<std::string>("SELECT status FROM runner_leases WHERE run_id = $1", leased), "cancelled");
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE run_id = $1 AND type = 'run.failed'",
                                  leased),
              1)
        << "the stopped run is settled as a failure";

    auto worker = run("task", "running");
    ASSERT_EQ(stop(worker).status, 202);
    EXPECT_EQ(status_of(worker), "running") << "the world worker stops its own runs";
    EXPECT_EQ(value<std::string>("SELECT stop_requested_by FROM session_runs WHERE id = $1", worker), "Olga");
}

TEST_F(RunControl, AStepQueuesAnInterruptingFollowUp) {
    auto running = run("task", "running");
    world_->exec("UPDATE agent_sessions SET cli_session_id = 'thread-1' "
                 "WHERE id = (SELECT session_id FROM session_runs WHERE id = $1)",
                 running);
    auto r = stop(running, R"({"mode":"step"})");
    ASSERT_EQ(r.status, 202) << r.body;
    auto body = json::parse(r.body);
    EXPECT_EQ(body["mode"], "step");
    auto followup = *core::parse_uuid(body["followup"]["id"].get<std::string>());
    EXPECT_EQ(value<std::string>("SELECT kind FROM session_runs WHERE id = $1", followup), "followup");
    EXPECT_TRUE(value<bool>("SELECT interrupt FROM session_runs WHERE id = $1", followup));
    EXPECT_EQ(status_of(running), "running");
}

TEST_F(RunControl, RetryQueuesACopyOnceAndRefusesAgainWithASentence) {
    auto quest = world_->make.quest(owner_, {.agent = agent_, .status = "failed"});
    auto session = world_->make.session(agent_, {.role = "task", .status = "failed", .quest = quest});
    world_->exec("UPDATE agent_sessions SET working_dir = 'tasks/q/api', cli_session_id = 'thread-2' WHERE id = $1",
                 session);
    auto failed = world_->make.run(session, agent_, {.kind = "task", .status = "failed", .quest = quest});
    world_->exec("UPDATE session_runs SET prompt = 'build it' WHERE id = $1", failed);
    auto retry = [&](const Uuid& run) {
        return nubo::testing::send(world_->router, "POST", "/api/world/runs/" + core::to_string(run) + "/retry",
                                   {{"cookie", nubo::testing::session_cookie(owner_)}});
    };

    auto first = retry(failed);
    ASSERT_EQ(first.status, 202) << first.body;
    auto body = json::parse(first.body);
    EXPECT_EQ(body["retry_mode"], "resume");
    auto copy = *core::parse_uuid(body["run"]["id"].get<std::string>());
    EXPECT_EQ(status_of(copy), "queued");
    EXPECT_TRUE(value<std::string>("SELECT prompt FROM session_runs WHERE id = $1", copy).starts_with("build it\n\n[retry]\n"));
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_tasks WHERE id = $1", quest), "in_progress");
    EXPECT_EQ(value<std::string>("SELECT status FROM agent_sessions WHERE id = $1", session), "active");

    nubo::testing::LogCapture logs;
    auto again = retry(failed);
    EXPECT_EQ(again.status, 409);
    auto refused = logs.with_message("retry refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].fields["reason"], "a newer run already exists for this session");
    EXPECT_EQ(json::parse(again.body), json::parse(R"({"error":"a newer run already exists for this session"})"));
    EXPECT_EQ(retry(value<Uuid>("SELECT gen_random_uuid()")).status, 404);
}

}  // namespace
