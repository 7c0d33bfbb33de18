// Typing indicators: where a turn's indicator shows, and the live signals that carry it.
#include "shared/src/typing/typing.hpp"

#include "core/db/listener.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::typing {
namespace {

using nlohmann::json;
using inbox::InboxItem;
using nubo::testing::run_task;
using testing::record_test::ok;

InboxItem item(const std::string& kind, json payload) {
    InboxItem i;
    i.kind = kind;
    i.payload = std::move(payload);
    return i;
}

const Uuid kGuest = core::new_uuid();
const Uuid kChannel = core::new_uuid();

TEST(TypingPlaces, AThreadForPeoplesMessagesThenEachChannelOnce) {
    auto channel = core::to_string(kChannel);
    struct Case {
        std::string name;
        std::optional<Uuid> thread_user;
        std::vector<InboxItem> items;
        std::vector<TypingPlace> places;
    };
    std::vector<Case> cases = {
        {"a person's message", kGuest, {item("message", {{"author_kind", "user"}})}, {ThreadPlace{kGuest}}},
        {"no thread user", std::nullopt, {item("message", json::object())}, {}},
        {"an agent's message", kGuest, {item("message", {{"author_kind", "agent"}})}, {}},
        {"a subscription", kGuest, {item("message", {{"subscribed", true}})}, {}},
        {"mentions",
         kGuest,
         {item("channel.mention", {{"channel_id", channel}, {"reply_to", 7}}),
          item("channel.mention", {{"channel_id", channel}, {"reply_to", 7}}),
          item("channel.mention", {{"channel_id", channel}, {"reply_to", "7"}}),
          item("channel.mention", {{"channel_id", "nope"}}), item("message", {{"author_kind", "user"}})},
         {ThreadPlace{kGuest}, ChannelPlace{kChannel, 7}, ChannelPlace{kChannel, std::nullopt}}},
    };
    for (const auto& c : cases) EXPECT_EQ(places(c.thread_user, c.items), c.places) << c.name;
}

TEST(TypingPlaces, Payloads) {
    EXPECT_EQ(payload("Ada", ThreadPlace{kGuest}, true),
              (json{{"typing", true}, {"agent", "Ada"}, {"quiet", true}, {"thread_user_id", core::to_string(kGuest)}}));
    EXPECT_EQ(payload("Ada", ChannelPlace{kChannel, std::nullopt}, false),
              (json{{"typing", false},
                    {"agent", "Ada"},
                    {"quiet", true},
                    {"channel_id", core::to_string(kChannel)},
                    {"reply_to", nullptr}}));
}

class Typing : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user("Ann");
    Uuid guest_ = user("Gus");
    agents::WorldAgent agent_ = roster(agent(owner_, "Ada"));

    agents::WorldAgent roster(const Uuid& id) {
        auto found = ok(agents::get_agent_in(db_, id));
        if (!found) throw std::runtime_error("no such agent");
        return *found;
    }

    // The next notification on world_signals, decoded.
    events::WorldEvent next_signal(core::db::Listener& listener) {
        while (true) {
            auto event = run_task(listener.next());
            if (auto* n = std::get_if<core::db::Notification>(&event))
                return ok(events::WorldEvent::from_json(n->payload));
            if (!std::holds_alternative<core::db::Listening>(event)) throw std::runtime_error("listener failed");
        }
    }

    InboxItem message_from(const Uuid& person) {
        auto event = events::NewEvent::make("message.created");
        event.actor_user_id = person;
        auto i = item("message", {{"author_kind", "user"}});
        i.event_seq = ok(events::emit_in(db_, event, std::nullopt));
        return i;
    }
};

TEST_F(Typing, SignalsGoToEachPlaceInOrder) {
    core::db::Listener listener(nubo::testing::fresh_database(), {"world_signals"});
    ASSERT_TRUE(std::holds_alternative<core::db::Listening>(run_task(listener.next())));

    auto run_id = std::optional<Uuid>{};
    std::vector<TypingPlace> where = {ThreadPlace{guest_}, ChannelPlace{kChannel, 5}};
    ok(set_typing_in(db_, agent_, where, true, run_id, std::nullopt));
    auto first = next_signal(listener);
    auto second = next_signal(listener);
    EXPECT_EQ(first.type, "agent.typing");
    EXPECT_EQ(first.seq, 0);
    EXPECT_EQ(first.agent_id, agent_.id);
    EXPECT_EQ(first.org_id, agent_.org_id);
    EXPECT_EQ(first.payload["thread_user_id"], core::to_string(guest_));
    EXPECT_EQ(first.payload["typing"], true);
    EXPECT_EQ(first.payload["agent"], "Ada");
    EXPECT_EQ(second.payload["reply_to"], 5);

    ok(set_typing_in(db_, agent_, {}, false, std::nullopt, std::nullopt));
    ok(set_typing_in(db_, agent_, {ThreadPlace{guest_}}, false, std::nullopt, std::nullopt));
    auto off = next_signal(listener);
    EXPECT_EQ(off.payload["typing"], false) << "nothing was sent for no places";
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'agent.typing'"), 0)
        << "signals are never stored";
}

TEST_F(Typing, ATurnOfOneGuestShowsInTheGuestsThread) {
    EXPECT_EQ(ok(turn_typing_places_in(db_, agent_, {message_from(guest_), message_from(guest_)})),
              std::vector<TypingPlace>{ThreadPlace{guest_}});
    EXPECT_EQ(ok(turn_typing_places_in(db_, agent_, {message_from(guest_), message_from(owner_)})),
              std::vector<TypingPlace>{ThreadPlace{owner_}});
}

}  // namespace
}  // namespace nubo::typing
