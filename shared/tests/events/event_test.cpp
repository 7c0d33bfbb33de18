#include "shared/src/events/event.hpp"

#include <gtest/gtest.h>

using namespace nubo;
using namespace nubo::events;

TEST(NewEvent, StartsWithAnEmptyObjectAndPayloadReplacesItWhole) {
    auto e = NewEvent::make("run.failed");
    EXPECT_TRUE(e.payload.is_object());
    EXPECT_TRUE(e.payload.empty());
    EXPECT_FALSE(e.agent_id || e.session_id || e.run_id || e.task_id || e.actor_user_id);
    e.payload["a"] = 1;
    auto replaced = std::move(e).with_payload(Json{{"b", 2}});
    EXPECT_EQ(replaced.payload, (Json{{"b", 2}}));
}

TEST(WorldEvent, JsonFormHasTenMembersInOrderWithNulls) {
    WorldEvent e;
    e.seq = 7;
    e.type = "message.created";
    e.payload = Json{{"z", 1}, {"a", "x"}};
    e.created_at = *core::parse_rfc3339("2026-12-17T18:49:01.250Z");
    e.quest_scope = Json::object();
    EXPECT_EQ(e.to_json(),
              R"({"seq":7,"type":"message.created","agent_id":null,"session_id":null,"run_id":null,)"
              R"("task_id":null,"actor_user_id":null,"payload":{"a":"x","z":1},)"
              R"("created_at":"2026-12-17T18:49:01.250Z","org_id":null})");
    e.agent_id = core::parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_NE(e.to_json().find(R"("agent_id":"67e55044-10b1-426f-9247-bb680e5fe0c8")"), std::string::npos);
}

TEST(WorldEvent, ChannelMembership) {
    auto id = *core::parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
    WorldEvent e;
    e.payload = Json{{"channel_id", core::to_string(id)}};
    EXPECT_EQ(e.channel_id(), id);
    EXPECT_TRUE(e.in_channel({id}));
    EXPECT_FALSE(e.in_channel({}));
    e.payload = Json{{"channel_id", 5}};
    EXPECT_FALSE(e.channel_id());
    e.payload = Json::array();
    EXPECT_FALSE(e.channel_id());
}

TEST(EventWake, DecodesNotificationsAndNeverFails) {
    auto org = "00000000-0000-0000-0000-000000000001";
    struct Case {
        std::string text;
        std::int64_t seq;
        bool has_org;
        bool answered;
    } cases[] = {
        {"not json", 0, false, false},
        {R"({"seq":"12"})", 0, false, false},
        {R"({"seq":-4})", -4, false, false},
        {R"({"seq":1.5})", 0, false, false},
        {R"({"seq":9223372036854775807})", 9223372036854775807LL, false, false},
        {R"({"seq":9223372036854775808})", 0, false, false},
        {R"({"seq":3,"type":"session.answered","org_id":")" + std::string(org) + "\"}", 3, true, true},
        {R"({"seq":3,"type":"Session.answered","org_id":"nope"})", 3, false, false},
    };
    for (const auto& c : cases) {
        auto w = EventWake::from_payload(c.text);
        EXPECT_EQ(w.seq, c.seq) << c.text;
        EXPECT_EQ(w.org_id.has_value(), c.has_org) << c.text;
        EXPECT_EQ(w.session_answered, c.answered) << c.text;
    }
}

TEST(EventTypes, NormalizeAcceptsOnlyDottedLowerWords) {
    EXPECT_EQ(normalize_event_type("  Run.Failed "), "run.failed");
    EXPECT_EQ(normalize_event_type("run."), "run.");
    EXPECT_EQ(normalize_event_type(std::string(64, 'a')), std::string(64, 'a'));
    for (const char* bad : {"", "   ", ".run", "run..failed", "run-failed", "run failed", "rün"})
        EXPECT_FALSE(normalize_event_type(bad)) << bad;
    EXPECT_FALSE(normalize_event_type(std::string(65, 'a')));
}

TEST(EventTypes, PatternsForFeeds) {
    EXPECT_EQ(event_type_patterns({" ", "run.*", "todo.", "message.created", "a%b", "*"}),
              (std::vector<std::string>{"run.%", "todo.%", "message.created", "ab", "%"}));
}

TEST(WorldEvent, JsonReaderTakesItsOwnFormAndRefusesBadTexts) {
    WorldEvent e;
    e.seq = 42;
    e.type = "run.failed";
    e.run_id = core::parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
    e.payload = Json{{"quiet", true}};
    e.created_at = *core::parse_rfc3339("2026-12-17T18:49:01.123456Z");
    auto back = WorldEvent::from_json(e.to_json());
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(back->to_json(), e.to_json());
    EXPECT_TRUE(back->quiet());

    auto extra = WorldEvent::from_json(
        R"({"seq":1,"type":"x","payload":{},"created_at":"2026-12-17T18:49:01Z","extra":[1]})");
    ASSERT_TRUE(extra);
    EXPECT_FALSE(extra->agent_id || extra->org_id || extra->quest_scope);
    for (const char* bad : {
             R"({"seq":1,"type":"x","payload":{}})",
             R"({"seq":1,"seq":2,"type":"x","payload":{},"created_at":"2026-12-17T18:49:01Z"})",
             R"({"seq":"1","type":"x","payload":{},"created_at":"2026-12-17T18:49:01Z"})",
             R"({"seq":1,"type":"x","payload":{},"created_at":"2026-12-17T18:49:01Z","agent_id":"nope"})",
             "not json"})
        EXPECT_FALSE(WorldEvent::from_json(bad)) << bad;
}
