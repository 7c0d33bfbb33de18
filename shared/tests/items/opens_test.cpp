// What a world item opens: the kind checked, the reference resolved among the person's own things.
#include "shared/src/items/opens.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/src/items/item_lookup.hpp"
#include "shared/src/regions/region_lookup.hpp"
#include "shared/tests/support/factory.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <stdexcept>

namespace nubo::items {
namespace {

using nlohmann::json;

class OpensTest : public ::testing::Test {
protected:
    OpensTest() : conn_(testing::open_conn(testing::fresh_database())), make_(conn_) {
        me_ = make_.person();
        other_ = make_.person();
    }

    Uuid item(const std::string& kind, const std::string& name, const Uuid& owner) {
        return conn_.query_scalar<Uuid>("INSERT INTO world_items (kind, name, owner_user_id) VALUES ($1, $2, $3) "
                                        "RETURNING id",
                                        kind, name, owner)
            .value();
    }
    Uuid region(const std::string& name, const std::string& slug, const Uuid& owner) {
        return conn_.query_scalar<Uuid>("INSERT INTO world_regions (owner_user_id, name, slug) VALUES ($1, $2, $3) "
                                        "RETURNING id",
                                        owner, name, slug)
            .value();
    }
    Result<json> opens(const std::string& kind, const std::string& ref) {
        return resolve_opens_in(conn_, me_, json{{"kind", kind}, {"ref", ref}});
    }
    std::string refused(const std::string& kind, const std::string& ref) { return opens(kind, ref).error().what(); }

    core::db::Conn conn_;
    testing::Factory make_;
    Uuid me_, other_;
};

TEST_F(OpensTest, KindsAndTheirReferences) {
    make_.quest(me_, {.id = core::parse_uuid("abcdef12-0000-4000-8000-000000000002")});
    auto older = make_.quest(me_, {.id = core::parse_uuid("abcdef12-0000-4000-8000-000000000001")});
    if (!conn_.exec("UPDATE agent_tasks SET created_at = NOW() - interval '1 minute' WHERE id = $1", older))
        throw std::runtime_error("could not date the quest");
    EXPECT_EQ(opens(" Quest ", "ABCDEF12").value(),
              (json{{"kind", "quest"}, {"ref", "abcdef12-0000-4000-8000-000000000002"}}));

    const std::string long_url = "https://e.com/" + std::string(1986, 'a');
    ASSERT_EQ(long_url.size(), 2000u);
    EXPECT_EQ(opens("url", long_url).value()["ref"], long_url);
    EXPECT_EQ(opens("channel", "##general").value()["ref"], "general");
    EXPECT_EQ(opens("channel", std::string(200, 'c')).value()["ref"], std::string(120, 'c'));
    EXPECT_EQ(opens("surface", "Inbox").value()["ref"], "inbox");

    auto plaza = region("Plaza", "plaza", me_);
    region("Plaza", "plaza", other_);
    EXPECT_EQ(opens("region", "plaza").value()["ref"], core::to_string(plaza));
    auto groceries = item("list", "Groceries", me_);
    item("list", "Chores", other_);
    EXPECT_EQ(opens("list", "groceries").value()["ref"], core::to_string(groceries));

    const std::pair<std::pair<std::string, std::string>, std::string> refusals[] = {
        {{"door", "x"}, "opens.kind must be one of channel, quest, list, url, challenge, region, surface"},
        {{"url", "   "}, "opens.ref is required"},
        {{"url", "ftp://e.com/f"}, "opens.ref must be an http or https URL"},
        {{"url", long_url + "a"}, "opens.ref must be an http or https URL"},
        // LIKE characters in a reference match only themselves.
        {{"quest", "%"}, "no quest %; pass its id or first 8 characters"},
        {{"quest", "abcdef1_"}, "no quest abcdef1_; pass its id or first 8 characters"},
        {{"region", "nowhere"}, "no region called nowhere"},
        {{"list", "Chores"}, "no list called Chores"},
        {{"surface", "settings"},
         "a surface is one of timers, schedules, sessions, workshop, terminal, devices, inbox, usage, feeds, reports"},
    };
    for (const auto& [args, sentence] : refusals) EXPECT_EQ(refused(args.first, args.second), sentence) << args.second;
    EXPECT_EQ(resolve_opens_in(conn_, me_, json::array()).error().what(),
              "opens.kind must be one of channel, quest, list, url, challenge, region, surface");
}

TEST_F(OpensTest, FindingItemsAndRegions) {
    auto mine = item("building", "Hall", me_);
    item("building", "Hall", other_);
    auto found = find_item_in(conn_, me_, std::nullopt, std::nullopt, " hall ").value();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, mine) << "the viewer's own first";
    EXPECT_EQ(find_item_in(conn_, me_, std::nullopt, std::string("list"), "Hall").value(), std::nullopt);
    EXPECT_EQ(find_item_in(conn_, me_, std::nullopt, std::nullopt, core::to_string(mine).substr(0, 8)).value()->id,
              mine);
    EXPECT_EQ(find_item_in(conn_, me_, std::nullopt, std::nullopt, "%").value(), std::nullopt);

    auto r = region("North Shore", "north", me_);
    EXPECT_EQ(regions::find_region_in(conn_, me_, "NORTH SHORE", std::nullopt).value()->id, r);
    EXPECT_EQ(regions::find_region_in(conn_, me_, core::to_string(r).substr(0, 8), std::nullopt).value()->id, r);
    EXPECT_EQ(regions::find_region_in(conn_, me_, "   ", std::nullopt).value(), std::nullopt);
    EXPECT_EQ(regions::find_region_in(conn_, other_, "north", std::nullopt).value(), std::nullopt);
}

}  // namespace
}  // namespace nubo::items
