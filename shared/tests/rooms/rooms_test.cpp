// Quest rooms: who a room reaches and how a new member's event carries that reach, and the readers
// of the room facts in an event.
#include "shared/src/rooms/rooms.hpp"
#include "shared/src/rooms/quest_room.hpp"
#include "core/json/writer.hpp"

#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::rooms {
namespace {

using events::Json;
using testing::record_test::ok;
using testing::record_test::RecordTest;

class Rooms : public RecordTest {};

TEST_F(Rooms, AMemberIsAddedOnceAndItsEventCarriesTheRoomsReach) {
    auto owner = user("Owner");
    auto lead = make_.agent({.owner = owner, .visibility = "public"});
    auto quest = make_.quest(owner, {.agent = lead});
    auto guest = user("Guest");
    EXPECT_TRUE(ok(add_member_in(db_, quest, "person", guest, "guest", owner, "person", "Guest")));
    EXPECT_FALSE(ok(add_member_in(db_, quest, "person", guest, "guest", owner, "person", "Guest")));
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'room.member_added'"), 1);

    auto row = ok(db_.query_one("SELECT agent_id, payload FROM world_events WHERE type = 'room.member_added'"));
    EXPECT_EQ(row.get_opt<Uuid>("agent_id"), lead);
    auto payload = row.get<Json>("payload");
    auto audience = Json::array({core::to_string(owner), core::to_string(guest)});
    EXPECT_EQ(payload["audience"], audience);
    EXPECT_EQ(payload["room"], (Json{{"task_id", core::to_string(quest)},
                                     {"people", audience},
                                     {"lead", core::to_string(lead)},
                                     {"lead_public", true}}));
    EXPECT_EQ(payload["quiet"], true);

    auto bare = make_.quest(owner);
    auto reach = ok(room_reach_in(db_, bare));
    EXPECT_FALSE(reach.lead);
    EXPECT_EQ(reach.owner_user_id, owner);
    EXPECT_FALSE(ok(room_reach_in(db_, core::new_uuid())).task_id) << "an unknown quest reaches nobody";
}

TEST(RoomReaders, PayloadFactsAndTheRoomRule) {
    auto quest = core::new_uuid(), part = core::new_uuid(), viewer = core::new_uuid(), mine = core::new_uuid();
    events::WorldEvent e;
    e.task_id = quest;
    EXPECT_FALSE(event_part(e, quest)) << "the quest itself is no part";
    e.payload = {{"part_task_id", core::to_string(part)}, {"room", {{"task_id", core::to_string(quest)}}}};
    EXPECT_EQ(event_part(e, quest), part);
    EXPECT_EQ(scoped_room(e.payload), quest);
    EXPECT_TRUE(scoped_event(e));

    events::WorldEvent unscoped;
    EXPECT_FALSE(room_open_to(unscoped, viewer, orgs::Role::admin, {}));
    e.payload["room"]["lead"] = core::to_string(mine);
    EXPECT_EQ(room_open_to(e, viewer, orgs::Role::read, {mine}), true);
    EXPECT_EQ(room_open_to(e, viewer, orgs::Role::read, {}), false);
    EXPECT_EQ(room_open_to(e, viewer, orgs::Role::admin, {}), true);

    auto stamped = RoomReach{.task_id = quest}.scope(events::NewEvent::make("x").with_payload(Json::array()));
    EXPECT_EQ(stamped.payload, Json::array()) << "a payload that is no object is left alone";
    EXPECT_EQ(quest_pattern(quest), "%" + core::to_string(quest) + "%");
}

// The room page keeps its keys in their order, with no asking as null.
TEST(QuestRoomPage, KeysInOrder) {
    QuestRoom room;
    room.cursor = 7;
    auto text = core::json::to_text(room);
    auto page = nlohmann::json::parse(text);
    EXPECT_TRUE(text.starts_with(R"({"task_id":"00000000-0000-0000-0000-000000000000","sessions":[],"runs":[],"events":[],)"
                                 R"("messages":[],"needs_you_messages":[],"cursor":7,"members":[],"asking":null,"decisions":{)"))
        << text;
    EXPECT_EQ(page["decisions"]["open"], 0);
}

}  // namespace
}  // namespace nubo::rooms
