// Leases as the runner store keeps them: which a heartbeat renews, which a job token still opens,
// which completion is still found after the device was paused, and the inbox items a run carries.
#include "shared/src/runners/leases.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/src/runners/run_inbox.hpp"
#include "shared/tests/support/factory.hpp"
#include "shared/tests/support/must.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace nubo::runners {
namespace {

using nubo::testing::must;

class Leases : public ::testing::Test {
protected:
    Leases() {
        owner_ = make_.person();
        must(db_.exec("UPDATE users SET world_role = 'write' WHERE id = $1", owner_));
        device_ = make_.device(owner_);
        agent_ = make_.agent({.owner = owner_});
        must(db_.exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent_, device_));
    }

    // A running run of the agent leased to `device` under the token, `secs_left` before its limit.
    Uuid leased(const std::string& token, std::string kind = "turn", int secs_left = 600,
                std::optional<Uuid> device = std::nullopt) {
        // One main session per agent: the others are quick chats, which the checks do not look at.
        auto session = make_.session(agent_, {.role = kind == "aside" || kind == "direct" ? kind : "quick"});
        auto run = make_.run(session, agent_, {.kind = kind, .status = "running"});
        auto lease = must(db_.query_scalar<Uuid>(
            "INSERT INTO runner_leases (id, run_id, runner_id, mcp_token_hash, expires_at)"
            " VALUES (gen_random_uuid(), $1, $2, sha256($3::bytea), NOW() + INTERVAL '60 seconds') RETURNING id",
            run, device.value_or(device_), token));
        must(db_.exec("UPDATE session_runs SET lease_id = $2, runner_id = $3,"
                      " started_at = NOW() - INTERVAL '1 hour' + make_interval(secs => $4), timeout_secs = 3600"
                      " WHERE id = $1",
                      run, lease, device.value_or(device_), secs_left));
        return lease;
    }
    std::set<Uuid> renewed(const std::vector<Uuid>& leases) {
        std::set<Uuid> out;
        for (const auto& r : must(heartbeat_leases_in(db_, device_, leases))) out.insert(r.lease.lease_id);
        return out;
    }

    core::db::Conn db_ = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make_{db_};
    Uuid owner_, device_, agent_;
};

TEST_F(Leases, AHeartbeatRenewsOnlyLeasesThatMayGoOn) {
    auto live = leased("live");
    auto last_seconds = leased("close", "turn", 10);
    auto over = leased("over", "turn", -1);
    auto finishing = leased("finishing");
    must(db_.exec("UPDATE runner_leases SET status = 'finishing' WHERE id = $1", finishing));
    auto theirs = leased("theirs", "turn", 600, make_.device(owner_));
    EXPECT_EQ(renewed({live, last_seconds, over, finishing, theirs}), (std::set<Uuid>{live, last_seconds}));
    EXPECT_TRUE(must(db_.query_scalar<bool>(
        "SELECT l.expires_at = r.lease_expires_at FROM runner_leases l JOIN session_runs r ON r.lease_id = l.id"
        " WHERE l.id = $1",
        live)));
    EXPECT_TRUE(renewed({}).empty());

    // Once the agent moved away the old device keeps nothing but its direct runs.
    auto direct = leased("direct", "direct");
    must(db_.exec("UPDATE agent_profiles SET runner_id = NULL WHERE id = $1", agent_));
    EXPECT_EQ(renewed({live, direct}), std::set<Uuid>{direct});

    must(db_.exec("UPDATE world_runners SET status = 'paused' WHERE id = $1", device_));
    EXPECT_TRUE(renewed({direct}).empty());
}

TEST_F(Leases, AJobTokenOpensToolsOnlyForRunsThatGetThem) {
    struct Case {
        std::string kind;
        std::string asked_by;
        bool opens;
    };
    const Case cases[] = {
        {"turn", "{}", true},        {"quick", "{}", true},  {"aside", "{}", true},
        {"aside", R"({"guest":true})", false},  {"aside", R"({"lean":true})", false},
        {"review", "{}", false},     {"direct", "{}", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.asked_by);
        auto token = "token-" + std::to_string(n++);
        auto lease = leased(token, c.kind);
        must(db_.exec("UPDATE agent_sessions SET asked_by = $2::jsonb WHERE id = (SELECT session_id FROM"
                      " session_runs WHERE lease_id = $1)",
                      lease, c.asked_by));
        auto found = must(lease_for_mcp_in(db_, token));
        EXPECT_EQ(found.has_value(), c.opens);
        if (found) {
            EXPECT_EQ(found->lease_id, lease);
        }
    }
}

TEST_F(Leases, ACompletionOfAnEndedRunIsStillFoundAfterAPause) {
    auto lease = leased("t");
    must(db_.exec("UPDATE runner_leases SET status = 'finishing' WHERE id = $1", lease));
    auto ctx = must(lease_for_completion_in(db_, device_, lease));
    ASSERT_TRUE(ctx);
    must(db_.exec("UPDATE world_runners SET status = 'paused' WHERE id = $1", device_));
    EXPECT_FALSE(must(lease_for_completion_in(db_, device_, lease))) << "a running run on a paused device";
    EXPECT_FALSE(must(lock_finishing_lease_in(db_, *ctx)));
    must(db_.exec("UPDATE session_runs SET status = 'failed' WHERE id = $1", ctx->run_id));
    EXPECT_TRUE(must(lease_for_completion_in(db_, device_, lease)));
    EXPECT_EQ(must(lock_finishing_lease_in(db_, *ctx)), std::optional<Uuid>(lease));
}

TEST_F(Leases, ARunsInboxItemsAreLinkedOnceAndSettledWithIt) {
    auto session = make_.session(agent_);
    auto run = make_.run(session, agent_);
    auto item = [&](const char* payload) {
        return must(db_.query_scalar<std::int64_t>(
            "INSERT INTO agent_inbox (agent_id, kind, payload, status, attempts) VALUES ($1, 'message', $2::jsonb,"
            " 'processing', 1) RETURNING id",
            agent_, std::string(payload)));
    };
    auto message = item("{}");
    auto continuation = item(R"({"clarification_continuation":true})");
    must(db_.exec("UPDATE agent_inbox SET status = 'pending' WHERE id = $1", continuation));
    must(mark_run_inbox_in(db_, run, {message, continuation, message}));
    EXPECT_EQ(must(db_.query_scalar<std::int64_t>("SELECT count(*) FROM runner_run_inbox WHERE run_id = $1", run)), 2);

    must(finish_run_inbox_in(db_, run, "done", std::nullopt));
    auto status = [&](std::int64_t id) {
        return must(db_.query_scalar<std::string>("SELECT status FROM agent_inbox WHERE id = $1", id));
    };
    EXPECT_EQ(status(message), "done");
    EXPECT_EQ(status(continuation), "pending");

    must(db_.exec("UPDATE agent_inbox SET status = 'processing', attempts = 3 WHERE id = $1", message));
    must(requeue_run_inbox_in(db_, run, "the back-end crashed"));
    EXPECT_EQ(status(message), "failed") << "third attempt";
}

}  // namespace
}  // namespace nubo::runners
