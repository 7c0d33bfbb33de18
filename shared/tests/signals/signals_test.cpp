// Live-only signals: only typing and presence are wired, and a signal must fit a notification.
#include "shared/src/signals/signals.hpp"

#include <gtest/gtest.h>

namespace nubo::signals {
namespace {

using events::Json;
using events::NewEvent;

TEST(Signals, OnlyLiveTypesAreWired) {
    auto stored = wire(NewEvent::make("message.created"), std::nullopt);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), "message.created is not a live-only signal");

    auto org = core::new_uuid();
    auto event = NewEvent::make("agent.typing").with_payload({{"typing", true}});
    event.agent_id = core::new_uuid();
    auto before = core::now();
    auto signal = wire(event, org);
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->seq, 0);
    EXPECT_EQ(signal->agent_id, event.agent_id);
    EXPECT_EQ(signal->org_id, org);
    EXPECT_EQ(signal->payload, event.payload);
    EXPECT_GE(signal->created_at, before);
    EXPECT_FALSE(signal->quest_scope);
}

TEST(Signals, EncodingIsLimitedTo7000Bytes) {
    auto signal = wire(NewEvent::make("agent.typing").with_payload({{"text", ""}}), std::nullopt).value();
    auto base = encode(signal).value().size();
    signal.payload["text"] = std::string(7000 - base, 'x');
    auto fits = encode(signal);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->size(), 7000u);
    EXPECT_EQ(events::WorldEvent::from_json(*fits).value().payload, signal.payload);

    signal.payload["text"] = std::string(7001 - base, 'x');
    auto over = encode(signal);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "agent.typing signal is 7001 bytes, over 7000");
}

}  // namespace
}  // namespace nubo::signals
