// A person's devices as listed, with the status a silent device reports, and the device an agent
// is placed on.
#include "shared/src/runners/registry.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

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
