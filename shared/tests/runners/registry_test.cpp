// A person's devices as listed, with the status a silent device reports, and the device an agent
// is placed on.
#include "shared/src/runners/registry.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace nubo::runners {
namespace {

template <class T>
T must(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().what());
    return std::move(*r);
}

class Registry : public ::testing::Test {
protected:
    // A device of the person with the stored status, last seen that many seconds ago (never when
    // negative), created that many minutes ago.
    Uuid device(const Uuid& owner, const std::string& name, const std::string& status, int seen_secs_ago,
                int created_mins_ago) {
        auto id = make_.device(owner);
        must(db_.exec("UPDATE world_runners SET name = $2, status = $3,"
                      " last_seen_at = CASE WHEN $4 < 0 THEN NULL ELSE NOW() - make_interval(secs => $4) END,"
                      " created_at = NOW() - make_interval(mins => $5) WHERE id = $1",
                      id, name, status, seen_secs_ago, created_mins_ago));
        return id;
    }

    core::db::Conn db_ = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make_{db_};
};

TEST_F(Registry, ListsTheOwnersDevicesOldestFirstWithTheirReportedStatus) {
    auto owner = make_.person(), other = make_.person();
    device(owner, "fresh", "online", 10, 1);
    device(owner, "silent", "online", 76, 5);
    device(owner, "never-beat", "online", -1, 4);
    device(owner, "napping", "paused", 3600, 3);
    device(owner, "gone", "revoked", 1, 2);
    device(other, "theirs", "online", 1, 6);

    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& v : must(list_runners_in(db_, owner))) {
        EXPECT_EQ(v.owner_user_id, owner);
        listed.emplace_back(v.name, v.status);
    }
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                          {"silent", "offline"},
                          {"never-beat", "online"},
                          {"napping", "paused"},
                          {"fresh", "online"}}));
}

TEST_F(Registry, AnAgentsDeviceOnlyWhenBothAreTheUsers) {
    auto owner = make_.person(), other = make_.person();
    auto agent = make_.agent({.owner = owner});
    EXPECT_FALSE(must(agent_runner_in(db_, agent, owner))) << "on no device";

    auto mac = device(owner, "mac", "online", 80, 1);
    must(db_.exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent, mac));
    auto placed = must(agent_runner_in(db_, agent, owner));
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->id, mac);
    EXPECT_EQ(placed->status, "offline");
    EXPECT_FALSE(must(agent_runner_in(db_, agent, other)));

    must(db_.exec("UPDATE world_runners SET status = 'revoked' WHERE id = $1", mac));
    EXPECT_FALSE(must(agent_runner_in(db_, agent, owner)));

    auto borrowed = device(other, "borrowed", "online", 1, 1);
    must(db_.exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent, borrowed));
    EXPECT_FALSE(must(agent_runner_in(db_, agent, owner))) << "a device of someone else";
}

}  // namespace
}  // namespace nubo::runners

namespace nubo::runners {
namespace {

class RegistryChanges : public Registry {
protected:
    RegistryChanges() {
        owner_ = make_.person();
        must(db_.exec("UPDATE users SET world_role = 'write' WHERE id = $1", owner_));
        box_ = make_.device(owner_);
    }
    // A running leased run on the device whose one inbox item has had `attempts` tries.
    std::pair<Uuid, std::int64_t> leased_work(int attempts) {
        auto agent = make_.agent({.owner = owner_});
        auto run = make_.run(make_.session(agent), agent, {.status = "running"});
        auto lease = must(db_.query_scalar<Uuid>(
            "INSERT INTO runner_leases (id, run_id, runner_id, mcp_token_hash, expires_at) VALUES (gen_random_uuid(),"
            " $1, $2, sha256(gen_random_uuid()::text::bytea), NOW() + INTERVAL '1 minute') RETURNING id",
            run, box_));
        must(db_.exec("UPDATE session_runs SET lease_id = $2 WHERE id = $1", run, lease));
        auto item = must(db_.query_scalar<std::int64_t>(
            "INSERT INTO agent_inbox (agent_id, kind, status, attempts) VALUES ($1, 'message', 'processing', $2)"
            " RETURNING id",
            agent, attempts));
        must(db_.exec("INSERT INTO runner_run_inbox (run_id, inbox_id) VALUES ($1, $2)", run, item));
        return {run, item};
    }
    std::string item_status(std::int64_t id) {
        return must(db_.query_scalar<std::string>("SELECT status FROM agent_inbox WHERE id = $1", id));
    }

    Uuid owner_, box_;
};

TEST_F(RegistryChanges, NamesAreTrimmedAndHeldToEightyCharacters) {
    struct Case {
        std::string name;
        std::string outcome;
    };
    std::string two_byte_80;
    for (int i = 0; i < 80; ++i) two_byte_80 += "é";
    const Case cases[] = {
        {"   ", "runner name cannot be empty"},
        {two_byte_80, two_byte_80},
        {two_byte_80 + "é", "runner name cannot exceed 80 characters"},
        {"  Studio  ", "Studio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = update_runner_in(db_, owner_, box_, UpdateRunner{.name = c.name});
        EXPECT_EQ(changed ? changed->runner->name : std::string(changed.error().what()), c.outcome);
    }
    auto only_switch = must(update_runner_in(db_, owner_, box_, UpdateRunner{.screen_access = true}));
    EXPECT_EQ(only_switch.runner->name, "Studio");
    EXPECT_TRUE(only_switch.runner->screen_access);
    EXPECT_FALSE(only_switch.runner->app_control);
    EXPECT_FALSE(must(update_runner_in(db_, make_.person(), box_, UpdateRunner{.paused = true})).runner);
}

TEST_F(RegistryChanges, PausingFailsRunningWorkAndPutsItsItemsBack) {
    auto [first, tried_once] = leased_work(1);
    auto [second, tried_thrice] = leased_work(3);
    auto paused = must(update_runner_in(db_, owner_, box_, UpdateRunner{.paused = true}));
    EXPECT_EQ(paused.runner->status, "paused");
    EXPECT_EQ(std::set<Uuid>(paused.failed_runs.begin(), paused.failed_runs.end()), (std::set<Uuid>{first, second}));
    EXPECT_EQ(item_status(tried_once), "pending");
    EXPECT_EQ(item_status(tried_thrice), "failed");
    EXPECT_TRUE(must(update_runner_in(db_, owner_, box_, UpdateRunner{.paused = true})).failed_runs.empty());
    EXPECT_EQ(must(update_runner_in(db_, owner_, box_, UpdateRunner{.paused = false})).runner->status, "offline");
}

TEST_F(RegistryChanges, OnlyTheOwnersLiveDevicesAreFoundOrProven) {
    EXPECT_TRUE(must(get_live_in(db_, owner_, box_)));
    EXPECT_FALSE(must(get_live_in(db_, make_.person(), box_))) << "another person's device reads as missing";

    auto hash = must(db_.query_scalar<core::crypto::Bytes>("SELECT token_hash FROM world_runners WHERE id = $1", box_));
    struct Case {
        const char* arrange;
        bool proven;
    };
    const Case cases[] = {
        {"UPDATE world_runners SET status = 'paused' WHERE id = $1", true},
        {"UPDATE users SET world_role = 'read' WHERE id = (SELECT owner_user_id FROM world_runners WHERE id = $1)",
         false},
        {"UPDATE users SET world_role = 'admin', disabled_at = NOW()"
         " WHERE id = (SELECT owner_user_id FROM world_runners WHERE id = $1)",
         false},
        {"UPDATE users SET disabled_at = NULL WHERE id = (SELECT owner_user_id FROM world_runners WHERE id = $1)", true},
        {"UPDATE world_runners SET status = 'revoked' WHERE id = $1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arrange);
        must(db_.exec(c.arrange, box_));
        auto proven = must(authenticate_in(db_, box_, hash));
        EXPECT_EQ(proven.has_value(), c.proven);
        if (proven) {
            EXPECT_EQ(proven->status, "paused") << "as stored";
        }
    }
    EXPECT_FALSE(must(authenticate_in(db_, make_.device(owner_), hash))) << "another device's id";
}

}  // namespace
}  // namespace nubo::runners
