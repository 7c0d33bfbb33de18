// Reference descriptions: short ids and handles resolve to one line each, only within what the
// viewer may see (channels, quests by role, own to-dos).
#include "shared/src/canvas/refs.hpp"

#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::canvas {
namespace {

using testing::record_test::ok;
using testing::record_test::RecordTest;

TEST(RefIdsRule, FilesFullIdsAndPrefixes) {
    auto id = core::new_uuid();
    auto text = core::to_string(id);
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    RefIds ids;
    for (auto t : {text, upper, text.substr(0, 5), text.substr(0, 6), std::string("zzzzzzz"), text + "0"}) ids.push(t);
    EXPECT_EQ(ids.uuids, (std::vector<Uuid>{id, id}));
    EXPECT_EQ(ids.prefixes, (std::vector<std::string>{text.substr(0, 6)}));

    std::vector<RefRow> rows{{core::new_uuid(), "Ada", "", "Ada-1"}, {id, "Bo", "", "bo"}};
    EXPECT_EQ(pick_ref(rows, "agent", "ada-1"), &rows[0]);
    EXPECT_EQ(pick_ref(rows, "quest", text.substr(0, 6)), &rows[1]);
    EXPECT_EQ(pick_ref(rows, "quest", text.substr(0, 5)), nullptr);
}

class DescribeRefs : public RecordTest {
protected:
    Uuid org_ = make_.org();
    Uuid me_ = member("Mia", "member");
    Uuid other_ = member("Oz", "member");

    Uuid member(const std::string& name, const std::string& role) {
        auto id = make_.person({.name = name, .email = std::nullopt});
        make_.member(org_, id, role);
        return id;
    }
    std::int64_t message_in(const std::string& kind, const std::string& body) {
        auto channel = scalar<Uuid>("INSERT INTO channels (name, kind, org_id) VALUES ($1, $2, $3) RETURNING id",
                                    "c" + core::to_string(core::new_uuid()).substr(0, 8), kind, org_);
        return scalar<std::int64_t>("INSERT INTO channel_messages (channel_id, author_kind, author_user_id, body)"
                                    " VALUES ($1, 'user', $2, $3) RETURNING id",
                                    channel, other_, body);
    }
    std::map<std::string, std::string> describe(const Uuid& viewer, const std::vector<std::string>& refs) {
        return ok(describe_refs_in(db_, org_, viewer, refs));
    }
};

TEST_F(DescribeRefs, ChannelMessagesOnlyWhereTheViewerMayRead) {
    auto open = message_in("channel", "hello\n\n  there");
    auto dm = message_in("dm", "secret");
    auto open_ref = "msg:ch" + std::to_string(open), dm_ref = "msg:ch" + std::to_string(dm);
    auto out = describe(me_, {open_ref, dm_ref, "quest:ch12"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[open_ref].starts_with("Message from Oz in #c")) << out[open_ref];
    EXPECT_TRUE(out[open_ref].ends_with(": hello there"));
}

TEST_F(DescribeRefs, QuestsByPrefixAndByRole) {
    auto lead = make_.agent({.owner = other_, .org = org_, .visibility = "public"});
    auto quest = make_.quest(other_, {.title = "Ship   the\nbeta", .agent = lead, .status = "in_progress"});
    auto id = core::to_string(quest);
    std::string dashless;
    for (char c : id)
        if (c != '-') dashless += c;
    auto ref6 = "quest:" + id.substr(0, 6), ref5 = "quest:" + id.substr(0, 5);
    auto out = describe(me_, {ref6, ref5, "quest:" + dashless});
    EXPECT_EQ(out[ref6], "Quest \"Ship the beta\" (in progress)");
    EXPECT_EQ(out["quest:" + dashless], out[ref6]);
    EXPECT_FALSE(out.contains(ref5));

    auto guest = member("Gus", "guest");
    EXPECT_TRUE(describe(guest, {ref6}).empty()) << "a guest does not see quests of others' public agents";

    auto session = make_.session(lead, {.quest = quest});
    exec("UPDATE agent_tasks SET status = 'planning' WHERE id = $1", quest);
    exec("UPDATE agent_sessions SET plan_state = 'awaiting' WHERE id = $1", session);
    EXPECT_EQ(describe(me_, {ref6})[ref6], "Quest \"Ship the beta\" (planning, needs you: plan waiting for approval)");
}

TEST_F(DescribeRefs, AgentsByHandleAndTheFirstEightyOnly) {
    make_.agent({.owner = me_, .org = org_, .name = "Builder Bee", .slug = "builder"});
    std::vector<std::string> refs(80, "agent:nobody");
    refs.push_back("agent:BUILDER");
    EXPECT_TRUE(describe(me_, refs).empty()) << "the 81st reference is ignored";
    auto out = describe(me_, {"agent:BUILDER", "agent:Builder Bee"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out["agent:BUILDER"], "Agent Builder Bee");
}

}  // namespace
}  // namespace nubo::canvas
