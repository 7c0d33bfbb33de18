// World items: names, the data of a new list, the line that lists an item, and an item read from
// a row and written as JSON.
#include "shared/src/items/world_item.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/tests/support/database.hpp"

#include <gtest/gtest.h>

using namespace nubo;
using nlohmann::json;

namespace {

TEST(WorldItems, NamesAreTrimmedAndNeverBlank) {
    EXPECT_EQ(items::item_name("  Tea\u2003").value(), "Tea");
    for (const char* blank : {"", "  \t ", "\u00a0\n"}) {
        auto r = items::item_name(blank);
        ASSERT_FALSE(r) << blank;
        EXPECT_EQ(r.error().message(), "items need a name");
    }
}

TEST(WorldItems, ANewListKeepsItsEntriesInOrderAndOnlyANoteWithContent) {
    auto data = items::list_data({" milk ", "  ", "eggs"}, std::nullopt);
    EXPECT_EQ(data, json({{"items", {{{"text", "milk"}, {"done", false}}, {{"text", "eggs"}, {"done", false}}}}}));
    EXPECT_EQ(items::list_data({" "}, std::nullopt), json({{"items", json::array()}}));
    for (const json& dropped : {json::object(), json("a note"), json::array({1}), json(nullptr)})
        EXPECT_FALSE(items::list_data({"a"}, dropped).contains("note")) << dropped;
    EXPECT_EQ(items::list_data({"a"}, json({{"by", "Ann"}}))["note"], json({{"by", "Ann"}}));
}

TEST(WorldItems, SummaryLines) {
    items::WorldItem item;
    item.id = *core::parse_uuid("0b9d6a4e-2f4c-4d8e-9a51-3c7f0e2d1b6a");
    item.name = "Groceries";
    item.status = "active";
    auto line = [&](std::string kind, json data = json::object(), std::optional<std::string> fires = std::nullopt) {
        item.kind = std::move(kind);
        item.data = std::move(data);
        item.fires_at = fires ? core::parse_rfc3339(*fires) : std::nullopt;
        return items::summary_line(item);
    };
    const std::string head = "Groceries (0b9d6a4e)";
    auto entries = json::array({{{"done", true}}, {{"done", "true"}}, {{"done", false}}, {{"done", true}}, 7});
    EXPECT_EQ(line("list", {{"items", entries}}), "- list " + head + " 2/5 done");
    EXPECT_EQ(line("list", {{"items", "none"}}), "- list " + head + " 0/0 done");
    EXPECT_EQ(line("npc", {{"agent_id", "5f1e2d3c-aaaa-bbbb"}}), "- npc " + head + " staffed by agent 5f1e2d3c");
    EXPECT_EQ(line("npc", {{"agent_id", 5}}), "- npc " + head);
    EXPECT_EQ(line("timer", {}, "2024-03-01T07:05:09.250Z"), "- timer " + head + " fires 07:05:09 UTC [active]");
    EXPECT_EQ(line("timer"), "- timer " + head);
    EXPECT_EQ(line("critter", {{"items", entries}}), "- critter " + head);
}

TEST(WorldItems, ARowWithoutTheOptionalColumnsWritesThemAsNull) {
    auto conn = nubo::testing::open_conn(nubo::testing::fresh_database());
    auto row = conn.query_one("INSERT INTO world_items (kind, name, data, fires_at) "
                              "VALUES ('timer', 'tea', '{\"m\": 1}', '2024-03-01T07:05:09Z') "
                              "RETURNING id, kind, name, owner_user_id, created_by_agent, data, status, fires_at, "
                              "created_at, updated_at")
                   .value();
    auto item = items::WorldItem::from_row(row);
    EXPECT_FALSE(item.org_id || item.region_id || item.done_count);
    auto text = core::json::to_text(item);
    EXPECT_TRUE(text.starts_with(R"({"id":")" + core::to_string(item.id) + R"(","kind":"timer","name":"tea",)"
                                 R"("owner_user_id":null,"created_by_agent":null,"data":{"m":1},"status":"active",)"
                                 R"("fires_at":"2024-03-01T07:05:09Z","created_at":)"))
        << text;
    EXPECT_TRUE(text.ends_with(R"(,"org_id":null,"region_id":null})")) << text;
    item.done_count = 3;
    EXPECT_TRUE(core::json::to_text(item).ends_with(R"("region_id":null,"done_count":3})"));
}

}  // namespace
