// Creating agents: the row, the default device while no world worker is connected, and what
// refuses or fails a creation.
#include "shared/src/roster/agent_create.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/log_capture.hpp"
#include "shared/src/roster/handles.hpp"
#include "shared/src/runners/placement.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::roster {
namespace {

using testing::record_test::ok;
using Json = nlohmann::json;

class CreateAgent : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user();
    Uuid org_ = make_.org();

    void SetUp() override { make_.member(org_, owner_, "member"); }

    // A device of the owner, seen that many seconds ago (never when none), offering codex or not.
    Uuid device(const std::string& status, std::optional<int> seen_ago, bool offers = true) {
        auto id = make_.device(owner_);
        exec("UPDATE world_runners SET status = $2, capabilities = $3, "
             "last_seen_at = NOW() - make_interval(secs => $4) WHERE id = $1",
             id, status, Json{{"backends", {{"codex", offers}}}}, seen_ago ? std::optional<double>(*seen_ago) : std::nullopt);
        return id;
    }
    std::expected<agents::WorldAgent, std::string> create(const std::string& slug, const std::string& model = "m") {
        NewAgent a{.slug = slug, .name = slug, .avatar_emoji = "x", .cli = "codex", .model = model};
        a.owner_user_id = owner_;
        a.org_id = org_;
        return ok(db_.transaction([&](core::db::Tx& tx) { return create_agent_in(tx, a); }));
    }
    std::vector<Json> placements(const Uuid& agent) {
        auto rows = ok(db_.query("SELECT payload FROM world_events WHERE type = 'agent.updated' AND agent_id = $1", agent));
        std::vector<Json> out;
        for (auto row : rows) out.push_back(row.get<Json>("payload"));
        return out;
    }
};

TEST_F(CreateAgent, ANewAgentGoesToTheLiveDeviceThenTheLastSeenOne) {
    device("online", 5, false);
    auto live = device("online", 10);
    auto recent = device("offline", 60);
    device("offline", 120);
    device("paused", std::nullopt);

    auto first = create("first-agent");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->runner_id, live);
    EXPECT_EQ(first->org_id, org_);
    EXPECT_EQ(placements(first->id), std::vector<Json>{(Json{{"runner_id", core::to_string(live)}, {"default_device", true}})});

    exec("UPDATE world_runners SET status = 'revoked' WHERE id = $1", live);
    EXPECT_EQ(create("second-agent")->runner_id, recent);

    // An agent with a history keeps to the world worker.
    auto old = make_.agent({.owner = owner_, .org = org_});
    auto session = make_.session(old);
    exec("UPDATE agent_sessions SET cli_session_id = 'c1' WHERE id = $1", session);
    EXPECT_FALSE(ok(runners::assign_default_runner_in(db_, old)));
    EXPECT_TRUE(placements(old).empty());
}

TEST_F(CreateAgent, NoAgentGoesToADeviceWhileTheWorldWorkerIsConnected) {
    device("online", 1);
    for (auto app : {runners::kWorldWorkerApp, runners::kOlderWorldWorkerApp}) {
        SCOPED_TRACE(app);
        auto worker = nubo::testing::open_conn(nubo::testing::fresh_database() + " application_name=" + std::string(app));
        auto agent = create("cloud-" + std::string(app));
        ASSERT_TRUE(agent);
        EXPECT_FALSE(agent->runner_id);
        EXPECT_TRUE(placements(agent->id).empty());
    }
}

TEST_F(CreateAgent, NoSuitableDeviceOrAFailedChoiceLeavesTheAgentWithout) {
    device("online", 1, false);
    auto plain = create("plain-agent");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->runner_id);
    EXPECT_TRUE(placements(plain->id).empty());

    nubo::testing::LogCapture log("nubo_shared::roster");
    exec("ALTER TABLE world_runners RENAME COLUMN capabilities TO caps");
    auto created = create("unlucky-agent");
    ASSERT_TRUE(created) << "the creation stands";
    EXPECT_FALSE(created->runner_id);
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM agent_profiles WHERE id = $1", created->id), 1);
    auto warned = log.with_message("could not pick a default device");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].fields["agent_id"], core::to_string(created->id));
}

TEST_F(CreateAgent, AnUnsafeModelIsRefusedAndATakenHandleFailsAsACollision) {
    EXPECT_EQ(create("yolo-agent", "--yolo").error(), "that model name is not valid");
    EXPECT_EQ(create("spaced-agent", "gpt 5 --yolo").error(), "that model name is not valid");
    EXPECT_FALSE(ok(slug_taken_in(db_, "yolo-agent")));

    ASSERT_TRUE(create("code-bot"));
    NewAgent again{.slug = "codebot", .name = "x", .avatar_emoji = "x", .cli = "codex", .model = "m"};
    auto clash = db_.transaction([&](core::db::Tx& tx) { return create_agent_in(tx, again); });
    ASSERT_FALSE(clash);
    EXPECT_TRUE(handle_collision(clash.error()));
}

}  // namespace
}  // namespace nubo::roster
