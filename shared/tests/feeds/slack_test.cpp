// Slack notifications from the desktop capture: the id and timestamp rules, validation and payload.
#include "shared/src/feeds/slack.hpp"

#include <gtest/gtest.h>

using namespace nubo;
using feeds::SlackNotification;

TEST(SlackNotification, IdsAndTimestamps) {
    EXPECT_TRUE(feeds::conversation_id("C0123ABC"));
    EXPECT_TRUE(feeds::conversation_id("D1"));
    EXPECT_FALSE(feeds::conversation_id("U0123ABC"));
    EXPECT_FALSE(feeds::conversation_id("C"));
    EXPECT_FALSE(feeds::slack_id("t0123"));
    EXPECT_TRUE(feeds::slack_id(std::string(32, 'A')));
    EXPECT_FALSE(feeds::slack_id(std::string(33, 'A')));
    EXPECT_TRUE(feeds::slack_ts("1700000000.000100"));
    EXPECT_TRUE(feeds::slack_ts("1.000000"));
    for (const char* bad : {".000001", "1700000000.0001", "1700000000.0001000", "1234567890123.000001", "17x.000001",
                            "1700000000"})
        EXPECT_FALSE(feeds::slack_ts(bad)) << bad;
}

TEST(SlackNotification, ValidationAndPayload) {
    SlackNotification n{.kind = "thread", .team_id = "T1", .channel_id = "C1", .ts = "1.000001"};
    EXPECT_EQ(n.validate(), std::nullopt);
    using Edit = void (*)(SlackNotification&);
    const std::pair<Edit, const char*> faults[] = {
        {[](SlackNotification& x) { x.kind = "reaction"; }, "unknown kind"},
        {[](SlackNotification& x) { x.channel_id = "c1"; }, "invalid Slack id"},
        {[](SlackNotification& x) { x.thread_ts = "1.1"; }, "invalid Slack timestamp"},
        {[](SlackNotification& x) { x.author_id = "u1"; }, "invalid Slack author"},
        {[](SlackNotification& x) { x.permalink = "http://slack.test/x"; }, "invalid permalink"},
    };
    for (const auto& [edit, fault] : faults) {
        auto copy = n;
        edit(copy);
        EXPECT_EQ(copy.validate(), std::optional<std::string>(fault));
    }

    auto owner = *core::parse_uuid("0b7d3c1e-0000-4000-8000-000000000001");
    n.text = std::string(2500, 'x');
    auto p = n.payload(owner);
    EXPECT_TRUE(p["thread_ts"].is_null());
    EXPECT_EQ(p["thread_root"], "1.000001");
    EXPECT_EQ(p["slack_channel_id"], "C1");
    EXPECT_EQ(p["text"].get<std::string>().size(), 2000u);
    n.thread_ts = "1.000000";
    EXPECT_EQ(n.payload(owner)["thread_root"], "1.000000");
}
