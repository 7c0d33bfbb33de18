// A person's bell: its open and cleared items with their events, the unread counts, and clearing.
#include "shared/src/bell/bell.hpp"

#include "shared/src/events/emit.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::bell {
namespace {

using testing::record_test::ok;
using testing::record_test::RecordTest;

using events::NewEvent;

const Uuid kOrg = *core::parse_uuid("00000000-0000-0000-0000-000000000001");

class Bell : public RecordTest {
protected:
    // Quiet, so that the bell's own trigger adds nothing: the tests place the items themselves.
    std::int64_t event() {
        return ok(emit_in(db_, NewEvent::make("test.happened").with_payload({{"quiet", true}}), std::nullopt));
    }
    std::int64_t ring(const Uuid& person, std::int64_t seq, const std::string& kind,
                      std::optional<Uuid> agent = std::nullopt) {
        return scalar<std::int64_t>(
            "INSERT INTO world_notifications (user_id, org_id, event_seq, agent_id, kind) VALUES ($1, $2, $3, $4, $5) "
            "RETURNING id",
            person, kOrg, seq, agent, kind);
    }
    std::vector<std::int64_t> seqs_of(const std::vector<BellItem>& items) {
        std::vector<std::int64_t> out;
        for (const auto& i : items) out.push_back(i.seq);
        return out;
    }

    Uuid person_ = user();
};

TEST_F(Bell, CountsOpenItemsAndAsksPerAgent) {
    auto a = agent(person_);
    std::vector<std::int64_t> seqs;
    for (int i = 0; i < 5; ++i) seqs.push_back(event());
    ring(person_, seqs[0], "message", a);
    ring(person_, seqs[1], "alert");
    ring(person_, seqs[2], "quest", a);
    ring(person_, seqs[3], "message", a);
    ring(person_, seqs[4], "mention");
    ring(user(), seqs[4], "mention");  // another person's bell

    auto bell = ok(notifications_in(db_, person_, kOrg, 3, false));
    EXPECT_EQ(bell.unread, 5);
    EXPECT_EQ(bell.by_agent, (std::map<Uuid, std::int64_t>{{a, 2}}));
    EXPECT_EQ(seqs_of(bell.items), (std::vector<std::int64_t>{seqs[4], seqs[3], seqs[2]})) << "newest first";
    EXPECT_EQ(bell.unread_seqs, seqs_of(bell.items));
    ASSERT_EQ(bell.events.size(), 3u);
    EXPECT_EQ(bell.events[0].seq, seqs[2]) << "events ascending, each once";
    EXPECT_EQ(bell.events[2].seq, seqs[4]);

    auto json = nlohmann::json::parse(bell.to_json());
    EXPECT_EQ(json["by_agent"], (nlohmann::json{{core::to_string(a), 2}}));
    EXPECT_EQ(json["unread"], 5);
    EXPECT_TRUE(json["items"][0]["cleared_at"].is_null());
    EXPECT_TRUE(json["items"][1]["agent_id"].is_string());
}

TEST_F(Bell, ClearsUpToASequenceNumberOrByIdAndListsWhatWasCleared) {
    auto first = event();
    auto second = event();
    auto third = event();
    ring(person_, first, "alert");
    ring(person_, second, "alert");
    auto later = ring(person_, third, "alert");
    auto other = user();
    auto others_item = ring(other, third, "alert");

    EXPECT_EQ(ok(clear_notifications_in(db_, person_, kOrg, BellClear::up_to(second))), 2);
    auto bell = ok(notifications_in(db_, person_, kOrg, 10, false));
    EXPECT_EQ(seqs_of(bell.items), std::vector<std::int64_t>{third}) << "the item of a later event stays open";

    EXPECT_EQ(ok(clear_notifications_in(db_, person_, kOrg, BellClear::only({others_item}))), 0);
    EXPECT_EQ(ok(notifications_in(db_, other, kOrg, 10, false)).unread, 1) << "another person's item is left alone";

    auto cleared = ok(notifications_in(db_, person_, kOrg, 10, true));
    ASSERT_EQ(cleared.items.size(), 2u);
    EXPECT_TRUE(cleared.items[0].cleared_at);
    EXPECT_TRUE(cleared.unread_seqs.empty());
    EXPECT_EQ(cleared.unread, 1) << "the counts are of the open items";

    EXPECT_EQ(ok(clear_notifications_in(db_, person_, kOrg, BellClear::all())), 1);
    EXPECT_EQ(ok(clear_notifications_in(db_, person_, kOrg, BellClear::only({later}))), 0) << "already cleared";
}

TEST_F(Bell, WithoutAnOrganisationNothingIsListedOrCleared) {
    ring(person_, event(), "alert");
    auto bell = ok(notifications_in(db_, person_, std::nullopt, 10, false));
    EXPECT_TRUE(bell.items.empty());
    EXPECT_EQ(bell.unread, 0);
    EXPECT_TRUE(bell.by_agent.empty());
    EXPECT_EQ(ok(clear_notifications_in(db_, person_, std::nullopt, BellClear::all())), 0);
}

}  // namespace
}  // namespace nubo::bell
