// Reading the event log back: the latest events, agents' feeds with their type filters, and the
// feed an agent's tools show it, kept to what the person it works for may see.
#include "shared/src/feeds/feeds.hpp"

#include "shared/src/events/event.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::feeds {
namespace {

using testing::record_test::ok;
using testing::record_test::RecordTest;

using events::WorldEvent;

using Json = nlohmann::json;

const Uuid kOrg = *core::parse_uuid("00000000-0000-0000-0000-000000000001");

std::vector<std::int64_t> seqs(const std::vector<WorldEvent>& events) {
    std::vector<std::int64_t> out;
    for (const auto& e : events) out.push_back(e.seq);
    return out;
}

class Feeds : public RecordTest {
protected:
    Uuid owner_ = user("Ann");
    Uuid asking_ = agent(owner_, "Ada");

    std::int64_t event(const std::string& type, Json payload = Json::object(), std::optional<Uuid> agent = std::nullopt,
                       std::optional<Uuid> actor = std::nullopt, std::optional<Json> scope = std::nullopt) {
        return scalar<std::int64_t>(
            "INSERT INTO world_events (type, payload, agent_id, actor_user_id, quest_scope, org_id) "
            "VALUES ($1, $2, $3, $4, $5, $6) RETURNING seq",
            type, payload, agent, actor, scope, kOrg);
    }

    // Whether the event is in the asking agent's tool feed, for the owner or without a viewer.
    bool shown(std::int64_t seq, bool with_viewer = true, std::vector<std::string> types = {}) {
        std::optional<Uuid> viewer;
        if (with_viewer) viewer = owner_;
        auto feed = ok(mcp_agent_feed_in(db_, std::move(types), kOrg, asking_, viewer, {asking_}, 100));
        return std::ranges::count(seqs(feed), seq) == 1;
    }
};

TEST_F(Feeds, RecentEventsAreTheNewestOldestFirst) {
    std::vector<std::int64_t> all;
    for (int i = 0; i < 10; ++i) all.push_back(event("thing.happened", Json::object(), i % 2 ? std::optional(asking_) : std::nullopt));
    EXPECT_EQ(seqs(ok(recent_events_in(db_, std::nullopt, 3))), (std::vector<std::int64_t>{all[7], all[8], all[9]}));
    EXPECT_EQ(seqs(ok(recent_events_in(db_, asking_, 2))), (std::vector<std::int64_t>{all[7], all[9]}));
    EXPECT_TRUE(ok(recent_events_of_org_in(db_, std::nullopt, 5, core::new_uuid())).empty());
}

TEST_F(Feeds, QuietEventsShowOnlyWhenATypeIsNamed) {
    auto loud = event("run.failed", Json::object(), asking_);
    auto quiet = event("run.failed", {{"quiet", true}}, asking_);
    auto other = event("task.changed", Json::object(), asking_);
    EXPECT_EQ(seqs(ok(agent_feed_in(db_, {}, asking_, kOrg, 10))), (std::vector<std::int64_t>{loud, other}));
    EXPECT_EQ(seqs(ok(agent_feed_in(db_, {"run."}, asking_, std::nullopt, 10))),
              (std::vector<std::int64_t>{loud, quiet}));
    EXPECT_EQ(seqs(ok(agent_feed_in(db_, {"run.*", "task.changed"}, asking_, kOrg, 2))),
              (std::vector<std::int64_t>{quiet, other}));
}

TEST_F(Feeds, WithoutAViewerAgentsSeeTheirOwnAndPublicEvents) {
    auto colleague = agent(owner_, "Bob");
    auto theirs = event("message.created", Json::object(), colleague);
    auto own = event("message.created", Json::object(), asking_);
    auto slack = event("slack.notification", Json::object(), asking_);
    auto secret = event("todo.added", Json::object(), asking_);
    auto quiet = event("message.created", {{"quiet", true}}, asking_);
    auto feed = seqs(ok(mcp_agent_feed_in(db_, {}, kOrg, asking_, std::nullopt, {asking_}, 100)));
    EXPECT_EQ(feed, (std::vector<std::int64_t>{own, secret})) << "another agent's event only when it counts as own";
    auto wider = seqs(ok(mcp_agent_feed_in(db_, {"message.", "slack."}, kOrg, asking_, std::nullopt,
                                                 {asking_, colleague}, 100)));
    EXPECT_EQ(wider, (std::vector<std::int64_t>{theirs, own, quiet})) << "never Slack; quiet ones when named";
    (void)slack;
}

TEST_F(Feeds, AViewerSeesOnlyWhatIsTheirs) {
    auto other = user("Bob");
    auto mine = core::to_string(owner_);
    auto theirs = core::to_string(other);
    struct Case {
        std::string name;
        std::int64_t seq;
        bool shown;
    };
    std::vector<Case> cases = {
        {"own to-do", event("todo.added", {{"owner_user_id", mine}}), true},
        {"another's to-do", event("todo.added", {{"owner_user_id", theirs}}), false},
        {"ownerless to-do", event("todo.added"), false},
        {"another's region", event("region.updated", {{"owner_user_id", theirs}}), false},
        {"another's public region", event("region.updated", {{"owner_user_id", theirs}, {"visibility", "public"}}),
         true},
        {"another's team event for the viewer",
         event("team.updated", {{"owner_user_id", theirs}, {"audience", Json::array({mine})}}), true},
        {"another's team event", event("team.updated", {{"owner_user_id", theirs}}), false},
        {"another's private item", event("item.created", {{"owner_user_id", theirs}, {"private", true}}), false},
        {"another's timer", event("timer.done", {{"owner_user_id", theirs}}), false},
        {"a guest's thread", event("message.created", {{"thread_user_id", theirs}}, asking_), false},
        {"the viewer's message", event("message.created", Json::object(), asking_, owner_), true},
        {"someone else's message", event("message.created", Json::object(), asking_, other), false},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.seq), c.shown) << c.name;
}

TEST_F(Feeds, PrivateChannelsAndQuestCards) {
    auto dm = scalar<Uuid>("INSERT INTO channels (name, kind) VALUES ('dm-x', 'dm') RETURNING id");
    Json in_dm = {{"channel_id", core::to_string(dm)}};
    auto closed = event("channel.message", in_dm);
    EXPECT_FALSE(shown(closed));
    EXPECT_FALSE(shown(closed, false));
    exec("INSERT INTO channel_members (channel_id, member_kind, member_id) VALUES ($1, 'agent', $2)", dm, asking_);
    EXPECT_TRUE(shown(closed));

    Json scope = {{"delivery", {{"audience", Json::array({core::to_string(owner_)})}}}};
    auto card = event("task.changed", {{"task_id", "x"}}, agent(user("Bob")), std::nullopt, scope);
    EXPECT_FALSE(shown(card)) << "listed, but not a member of the organisation";
    make_.member(kOrg, owner_, "member");
    EXPECT_TRUE(shown(card));
    auto feed = ok(mcp_agent_feed_in(db_, {"task."}, kOrg, asking_, owner_, {asking_}, 10));
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_FALSE(feed[0].agent_id) << "a changed card loses its agent for the viewer";
}

}  // namespace
}  // namespace nubo::feeds
