// The serving conditions run against PostgreSQL: which devices are live and away, which agents
// have a device of their own, and which queued runs may use their quest folder.
#include "shared/src/cleanup/folders.hpp"
#include "shared/src/runners/serving_sql.hpp"
#include "shared/src/runners/tokens.hpp"

#include "shared/tests/support/record_fixture.hpp"

namespace nubo::runners {
namespace {

using testing::record_test::RecordTest;

class ServingSql : public RecordTest {
protected:
    Uuid owner_ = user();
    Uuid agent_ = agent(owner_);

    Uuid device(const std::string& status, const std::string& seen_ago, const std::string& capabilities = "{}") {
        return scalar<Uuid>("INSERT INTO world_runners (owner_user_id, name, token_hash, status, last_seen_at, capabilities) "
                            "VALUES ($1, 'd', $2, $3, NOW() - $4::interval, $5::jsonb) RETURNING id",
                            owner_, token_hash(core::to_string(core::new_uuid())), status, seen_ago, capabilities);
    }
    Uuid session(const std::string& role, const std::optional<std::string>& dir) {
        return scalar<Uuid>("INSERT INTO agent_sessions (agent_id, role, backend, model, working_dir) "
                            "VALUES ($1, $2, 'codex', 'm', $3) RETURNING id",
                            agent_, role, dir);
    }
    Uuid run(const Uuid& session, const std::string& kind, const std::string& status) {
        return scalar<Uuid>("INSERT INTO session_runs (session_id, agent_id, kind, status, prompt) "
                            "VALUES ($1, $2, $3, $4, 'p') RETURNING id",
                            session, agent_, kind, status);
    }
    bool free(const Uuid& run) {
        return scalar<bool>("SELECT " + cleanup::folder_free_sql("q", "s") +
                                " FROM session_runs q JOIN agent_sessions s ON s.id = q.session_id WHERE q.id = $1",
                            run);
    }
};

TEST_F(ServingSql, LiveDevices) {
    auto live = device("online", "74 seconds");
    device("online", "76 seconds");
    device("paused", "1 second");
    device("offline", "1 second");
    auto found = scalar<std::vector<Uuid>>("SELECT array_agg(w.id) FROM world_runners w WHERE w.owner_user_id = $1 AND " +
                                               live_runner_sql("w"),
                                           owner_);
    EXPECT_EQ(found, std::vector<Uuid>{live});
}

TEST_F(ServingSql, OwnDevicesAndServing) {
    auto own = [&] {
        return scalar<bool>("SELECT " + own_device_sql("a") + " FROM agent_profiles a WHERE a.id = $1", agent_);
    };
    EXPECT_FALSE(own());
    device("revoked", "1 second", R"({"backends": {"codex": true}})");
    device("online", "1 second", R"({"backends": {"codex": false, "claude": true}})");
    EXPECT_FALSE(own());
    device("offline", "1 day", R"({"backends": {"codex": true}})");
    EXPECT_TRUE(own());
    auto mine = device("online", "1 second");
    EXPECT_TRUE(scalar<bool>("SELECT " + serves_sql("a", "w") +
                                 " FROM agent_profiles a, world_runners w WHERE a.id = $1 AND w.id = $2",
                             agent_, mine));
}

TEST_F(ServingSql, AwayDevicesWithinTheirGrace) {
    // $1 is the grace of Macs, $2 of other devices, in seconds.
    auto away = [&](const std::string& platform, const std::string& expired_ago, const std::string& seen_ago) {
        return scalar<bool>("SELECT " + runner_away() +
                                " FROM (SELECT NOW() - $3::interval AS expires_at) l, "
                                "(SELECT $4::text AS platform, NOW() - $5::interval AS last_seen_at) w",
                            3600.0, 60.0, expired_ago, platform, seen_ago);
    };
    EXPECT_TRUE(away("macos", "30 minutes", "2 hours"));
    EXPECT_FALSE(away("linux", "30 minutes", "2 hours")) << "past the grace of other devices";
    EXPECT_FALSE(away("macos", "30 minutes", "10 minutes")) << "seen since the lease ran out";
    EXPECT_FALSE(away("macos", "-1 minute", "2 hours")) << "not run out yet";
}

TEST_F(ServingSql, QuestFolders) {
    auto mine = session("task", "quests/a");
    auto other = session("task", "quests/a");
    auto elsewhere = session("task", "quests/b");
    auto queued = run(mine, "task", "queued");
    EXPECT_TRUE(free(queued));

    run(elsewhere, "task", "running");
    EXPECT_TRUE(free(queued)) << "another folder";

    auto publish = run(other, "publish", "queued");
    EXPECT_FALSE(free(queued)) << "another session's publish waits for the folder";
    auto my_publish = run(mine, "publish", "queued");
    EXPECT_TRUE(free(my_publish)) << "a publish does not wait for other publishes";
    exec("UPDATE session_runs SET status = 'completed' WHERE id = $1", publish);
    EXPECT_TRUE(free(queued));

    auto writer = run(other, "followup", "running");
    EXPECT_FALSE(free(queued));
    EXPECT_FALSE(free(my_publish));
    auto turn = run(session("main", std::nullopt), "turn", "queued");
    EXPECT_TRUE(free(turn)) << "a run that writes in no quest folder";
    auto blank = run(session("task", "  "), "task", "queued");
    EXPECT_TRUE(free(blank));
    exec("UPDATE session_runs SET status = 'completed' WHERE id = $1", writer);
    EXPECT_TRUE(free(queued));

    auto review = session("review", std::nullopt);
    exec("UPDATE agent_sessions SET parent_session_id = $1 WHERE id = $2", other, review);
    auto reviewing = run(review, "review", "queued");
    EXPECT_FALSE(free(queued)) << "an automatic review of the other session is under way";
    exec(R"(UPDATE agent_sessions SET asked_by = '{"manual": "true"}' WHERE id = $1)", review);
    EXPECT_TRUE(free(queued)) << "a review asked for by hand does not hold the folder";

    // A queued run reads its whole claim query with the serving conditions in place.
    auto claimable = scalar<std::vector<Uuid>>(
        serving("SELECT array_agg(q.id ORDER BY __URGENT__ DESC, __QUEUE_PLACE__) FROM session_runs q "
                "JOIN agent_sessions s ON s.id = q.session_id WHERE q.status = 'queued' AND q.agent_id = $1 "
                "AND __FOLDER_FREE_Q__"),
        agent_);
    EXPECT_EQ(claimable, (std::vector<Uuid>{queued, my_publish, turn, blank, reviewing}));
}

}  // namespace
}  // namespace nubo::runners
