// The janitor's statements over leases, stored completions and device placement, against a real
// database: which leases end and why, what their runs and inbox items become, which stored
// completions are picked again, and which agents are flagged as waiting on an offline device.
#include "shared/src/runners/upkeep.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"
#include "shared/tests/support/must.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::runners {
namespace {

using nubo::testing::must;

class Upkeep : public ::testing::Test {
protected:
    Upkeep() {
        owner_ = make_.person();
        must(db_.exec("UPDATE users SET world_role = 'write' WHERE id = $1", owner_));
    }

    struct Leased {
        Uuid device, agent, run, lease;
    };
    // A running run leased to a device of its own, whose lease ran out `expired_secs` ago and whose
    // device was last seen `seen_secs` ago (none: never).
    Leased leased(const std::string& platform, int expired_secs, std::optional<int> seen_secs,
                  int started_secs = 10, std::string lease_status = "active") {
        Leased l;
        l.device = make_.device(owner_);
        must(db_.exec("UPDATE world_runners SET platform = $2, status = 'online',"
                      " last_seen_at = NOW() - make_interval(secs => $3) WHERE id = $1",
                      l.device, platform, seen_secs));
        l.agent = make_.agent({.owner = owner_});
        must(db_.exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", l.agent, l.device));
        auto session = make_.session(l.agent);
        l.run = make_.run(session, l.agent, {.status = "running"});
        l.lease = must(db_.query_scalar<Uuid>(
            "INSERT INTO runner_leases (id, run_id, runner_id, mcp_token_hash, expires_at, status)"
            " VALUES (gen_random_uuid(), $1, $2, sha256(gen_random_uuid()::text::bytea),"
            " NOW() - make_interval(secs => $3), $4) RETURNING id",
            l.run, l.device, expired_secs, lease_status));
        must(db_.exec("UPDATE session_runs SET lease_id = $2, runner_id = $3, timeout_secs = 600,"
                      " started_at = NOW() - make_interval(secs => $4) WHERE id = $1",
                      l.run, l.lease, l.device, started_secs));
        return l;
    }
    std::int64_t inbox(const Uuid& agent, const Uuid& run, int attempts) {
        auto id = must(db_.query_scalar<std::int64_t>(
            "INSERT INTO agent_inbox (agent_id, kind, payload, status, attempts) VALUES ($1, 'message', '{}',"
            " 'processing', $2) RETURNING id",
            agent, attempts));
        must(db_.exec("INSERT INTO runner_run_inbox (run_id, inbox_id) VALUES ($1, $2)", run, id));
        return id;
    }
    template <class T, class... A>
    T value(std::string_view sql, const A&... args) {
        return must(db_.query_scalar<T>(sql, args...));
    }
    std::string lease_status(const Uuid& lease) {
        return value<std::string>("SELECT status FROM runner_leases WHERE id = $1", lease);
    }
    std::string run_end(const Uuid& run) {
        return value<std::string>("SELECT status || ': ' || COALESCE(error, '') FROM session_runs WHERE id = $1", run);
    }

    core::db::Conn db_ = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make_{db_};
    Uuid owner_;
};

TEST_F(Upkeep, StaleLeasesEndByGraceAndReason) {
    struct Case {
        const char* name;
        Leased leased;
        std::string lease, run;
    };
    const int hours = 3600;
    Case cases[] = {
        {"a Mac asleep within its grace", leased("macos", 3 * hours - 60, 4 * hours), "active", "running: "},
        {"a Mac asleep past its grace", leased("macos", 3 * hours + 5, 4 * hours), "expired",
         "failed: " + std::string(kMacAway)},
        {"another device away past its hour", leased("linux", 61 * 60, 2 * hours), "expired",
         "failed: " + std::string(kRunnerAway)},
        {"another device never seen, within its hour", leased("linux", 59 * 60, std::nullopt), "active",
         "running: "},
        {"a device seen since, without renewing", leased("linux", 30, 5), "expired",
         "failed: " + std::string(kLeaseExpired)},
        {"a live lease past its run's limit", leased("linux", -30, 5, 601), "expired",
         "timed_out: " + std::string(kJobTimedOut)},
        {"a live lease within its run's limit", leased("linux", -30, 5, 599), "active", "running: "},
    };
    auto ended = must(expire_stale_in(db_));
    std::size_t expected = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(lease_status(c.leased.lease), c.lease) << c.name;
        EXPECT_EQ(run_end(c.leased.run), c.run) << c.name;
        if (c.lease != "active") {
            ++expected;
            EXPECT_NE(std::find(ended.begin(), ended.end(), c.leased.run), ended.end()) << c.name;
        }
    }
    EXPECT_EQ(ended.size(), expected);
}

TEST_F(Upkeep, EndedRunsHandTheirInboxItemsBackUntilTheThirdAttempt) {
    auto timed = leased("linux", -30, 5, 601);
    auto second = inbox(timed.agent, timed.run, 2);
    auto third = inbox(timed.agent, timed.run, 3);
    auto lapsed = leased("linux", 30, 5);
    auto retried = inbox(lapsed.agent, lapsed.run, 1);
    must(expire_stale_in(db_));
    auto item = [&](std::int64_t id) {
        return value<std::string>("SELECT status || ': ' || error FROM agent_inbox WHERE id = $1", id);
    };
    EXPECT_EQ(item(second), "pending: " + std::string(kJobTimedOut));
    EXPECT_EQ(item(third), "failed: " + std::string(kJobTimedOut));
    EXPECT_EQ(item(retried), "pending: " + std::string(kLeaseExpired));
}

TEST_F(Upkeep, RunsWhoseDeviceLostItsRightAreStopped) {
    auto moved = leased("linux", -30, 5);
    must(db_.exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", moved.agent, make_.device(owner_)));
    auto paused = leased("linux", -30, 5, 10, "finishing");
    must(db_.exec("UPDATE world_runners SET status = 'paused' WHERE id = $1", paused.device));
    auto ended = must(expire_stale_in(db_));
    EXPECT_EQ(ended.size(), 2u);
    EXPECT_EQ(lease_status(moved.lease), "cancelled");
    EXPECT_EQ(run_end(moved.run), "failed: " + std::string(kMovedAway));
    EXPECT_EQ(lease_status(paused.lease), "cancelled");
    EXPECT_EQ(run_end(paused.run), "failed: " + std::string(kAuthorizationRevoked));

    must(db_.exec("UPDATE users SET world_role = 'read' WHERE id = $1", owner_));
    auto read_only = leased("linux", -30, 5);
    must(expire_stale_in(db_));
    EXPECT_EQ(run_end(read_only.run), "failed: " + std::string(kAuthorizationRevoked));
}

TEST_F(Upkeep, StoredCompletionsArePickedOncePerQuietSpellAndReadOneByOne) {
    auto stored = [&](int quiet_secs, std::string payload) {
        auto l = leased("linux", -30, 5, 10, "finishing");
        must(db_.exec("UPDATE session_runs SET status = 'completed' WHERE id = $1", l.run));
        must(db_.exec("UPDATE runner_leases SET completion_payload = $2::jsonb,"
                      " completion_processing_at = NOW() - make_interval(secs => $3) WHERE id = $1",
                      l.lease, payload, quiet_secs));
        return l;
    };
    const std::string good = R"({"output":"done","exit_code":0,"workspace_key":"w"})";
    auto early = stored(119, good);
    auto bad = stored(125, R"({"output":"done"})");
    auto ready = stored(121, good);

    auto picked = must(pending_completions_in(db_, 20));
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].lease.lease_id, bad.lease);  // oldest first
    EXPECT_FALSE(picked[0].completion.has_value());
    EXPECT_EQ(picked[1].lease.lease_id, ready.lease);
    ASSERT_TRUE(picked[1].completion.has_value());
    EXPECT_EQ(picked[1].completion->output, "done");
    EXPECT_TRUE(must(pending_completions_in(db_, 20)).empty()) << "picked ones wait another 120 s";

    EXPECT_TRUE(must(finish_completion_in(db_, ready.lease, ready.device)));
    EXPECT_EQ(value<std::string>("SELECT status || COALESCE(completion_payload::text, ' cleared')"
                                 " FROM runner_leases WHERE id = $1",
                                 ready.lease),
              "completed cleared");
    EXPECT_FALSE(must(finish_completion_in(db_, early.lease, ready.device))) << "another device's lease";
    EXPECT_EQ(lease_status(bad.lease), "finishing");
}

TEST_F(Upkeep, AgentsWaitingOnAnOfflineDeviceAreFound) {
    auto waiting = [&](int seen_mins, int queued_mins, std::string device_status = "online") {
        auto l = leased("macos", -30, seen_mins * 60);
        must(db_.exec("UPDATE world_runners SET status = $2, name = 'Studio' WHERE id = $1", l.device, device_status));
        must(db_.exec("UPDATE runner_leases SET status = 'completed' WHERE id = $1", l.lease));
        must(db_.exec("UPDATE session_runs SET status = 'queued', created_at = NOW() - make_interval(mins => $2)"
                      " WHERE id = $1",
                      l.run, queued_mins));
        return l.agent;
    };
    auto stalled = waiting(10, 6);
    waiting(10, 4);
    waiting(3, 6);
    waiting(10, 6, "revoked");
    auto paused = waiting(10, 6);
    must(db_.exec("UPDATE agent_profiles SET paused_reason = 'manual' WHERE id = $1", paused));

    auto found = must(stalled_on_offline_device_in(db_));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].agent_id, stalled);
    EXPECT_EQ(offline_device_detail(found[0].device),
              "Work is waiting, but Studio has been offline for over 5 minutes. Open Nubo on that device, or move "
              "this agent to another one.");
}

TEST_F(Upkeep, SessionsWaitingWithoutADeviceGetTheAgents) {
    auto device = make_.device(owner_);
    auto agent = make_.agent({.owner = owner_});
    auto fresh = make_.session(agent, {.role = "quick"});
    auto direct = make_.session(agent, {.role = "direct"});
    must(db_.exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent, device));
    must(db_.exec("UPDATE agent_sessions SET runner_id = NULL WHERE agent_id = $1", agent));

    EXPECT_EQ(must(realign_session_devices_in(db_)), std::vector<Uuid>{agent});
    EXPECT_EQ(value<std::optional<Uuid>>("SELECT runner_id FROM agent_sessions WHERE id = $1", fresh), device);
    EXPECT_EQ(value<std::optional<Uuid>>("SELECT runner_id FROM agent_sessions WHERE id = $1", direct), std::nullopt);
    EXPECT_TRUE(must(realign_session_devices_in(db_)).empty());
}

}  // namespace
}  // namespace nubo::runners
