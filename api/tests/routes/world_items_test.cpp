// The world item routes through the router as the server mounts it: lists made and changed, what
// the listing folds and hides, and an item change that commits with its event or not at all.
#include "api/tests/support/person_routes.hpp"
#include "core/tests/support/failing_inserts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace nubo;
using nlohmann::json;

namespace {

class WorldItemRoutes : public nubo::testing::PersonRoutes<WorldItemRoutes> {
protected:
    static void SetUpTestSuite() {
        PersonRoutes::SetUpTestSuite();
        auto& make = world_->make;
        agent_ = make.agent({.owner = ann_, .org = acme_});
    }
    static std::string item(const std::string& kind, const std::string& name, std::optional<Uuid> owner,
                            std::optional<Uuid> agent = std::nullopt, const json& data = json::object(),
                            const std::string& status = "active") {
        return value<std::string>(
            "INSERT INTO world_items (kind, name, owner_user_id, created_by_agent, data, status, org_id) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id::text",
            kind, name, owner, agent, data, status, acme_);
    }
    static const json* find(const json& list, const std::string& id) {
        for (const auto& i : list)
            if (i["id"] == id) return &i;
        return nullptr;
    }

    static inline Uuid agent_;
};

TEST_F(WorldItemRoutes, AListIsMadeWithItsEventOrNotAtAll) {
    EXPECT_EQ(call(ann_, "POST", "/world/items", R"({"title":"  "})").status, 400);
    EXPECT_EQ(call(ann_, "POST", "/world/items", R"({"items":[]})").status, 422);
    auto made = ok_json(call(ann_, "POST", "/world/items", R"({"title":" Groceries ","items":[" milk ","  ","eggs"]})"), 201);
    EXPECT_EQ(made["name"], "Groceries");
    EXPECT_EQ(made["kind"], "list");
    EXPECT_EQ(made["status"], "active");
    EXPECT_EQ(made["owner_user_id"], core::to_string(ann_));
    EXPECT_EQ(made["created_by_agent"], nullptr);
    EXPECT_FALSE(made.contains("done_count"));
    EXPECT_EQ(made["data"], (json{{"items", {{{"text", "milk"}, {"done", false}}, {{"text", "eggs"}, {"done", false}}}}}));
    EXPECT_TRUE(value<bool>("SELECT (payload->>'private')::boolean AND agent_id IS NULL FROM world_events "
                            "WHERE type = 'item.created' AND payload->>'item_id' = $1",
                            made["id"].get<std::string>()));

    auto before = value<std::int64_t>("SELECT count(*) FROM world_items WHERE kind = 'list'");
    {
        nubo::testing::FailingInserts refuse(world_->conn, "world_events", "NEW.type = 'item.created'");
        EXPECT_EQ(call(ann_, "POST", "/world/items", R"({"title":"Lost"})").status, 500);
    }
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_items WHERE kind = 'list'"), before);
}

TEST_F(WorldItemRoutes, TheListingFoldsDoneTimersAndHidesOthersOwn) {
    const json reminder = {{"then", "stretch"}};
    auto oldest = item("timer", "Stretch", ann_, agent_, reminder, "done");
    item("timer", "Stretch", ann_, agent_, reminder, "done");
    item("timer", "Stretch", ann_, agent_, reminder, "done");
    auto silent = item("timer", "Stretch", ann_, agent_, json{{"then", " "}}, "done");
    auto active = item("timer", "Stretch", ann_, agent_, reminder);
    auto bobs = item("list", "Bob's list", bob_);
    auto deco = item("decoration", "Tree", std::nullopt);
    auto gone = item("list", "Old", ann_, std::nullopt, json::object(), "archived");
    auto hidden_portal = item("portal", "Door", std::nullopt, std::nullopt, json{{"to_region", core::to_string(core::new_uuid())}});

    auto list = ok_json(call(ann_, "GET", "/world/items"));
    ASSERT_NE(find(list, oldest), nullptr);
    EXPECT_EQ((*find(list, oldest))["done_count"], 3);
    ASSERT_NE(find(list, silent), nullptr);
    EXPECT_EQ((*find(list, silent))["done_count"], 1);
    ASSERT_NE(find(list, active), nullptr);
    EXPECT_FALSE(find(list, active)->contains("done_count"));
    EXPECT_NE(find(list, deco), nullptr);
    EXPECT_EQ(find(list, bobs), nullptr);
    EXPECT_EQ(find(list, gone), nullptr);
    EXPECT_EQ(find(list, hidden_portal), nullptr);
    auto admins = ok_json(call(boss_, "GET", "/world/items"));
    EXPECT_NE(find(admins, bobs), nullptr);
    EXPECT_NE(find(admins, hidden_portal), nullptr);

    EXPECT_EQ(call(ann_, "GET", "/world/items/" + deco).status, 404) << "only lists, timers, buildings and characters";
    EXPECT_EQ(call(boss_, "GET", "/world/items/" + bobs).status, 404);
    EXPECT_EQ(ok_json(call(bob_, "GET", "/world/items/" + bobs))["name"], "Bob's list");
    EXPECT_EQ(call(ann_, "GET", "/world/items/" + gone).status, 404);
}

TEST_F(WorldItemRoutes, ChangesByOwnerOrAdminWithTheirEvent) {
    auto list = item("list", "Chores", ann_);
    const auto path = "/world/items/" + list;
    EXPECT_EQ(call(bob_, "PATCH", path, R"({"name":"mine"})").status, 403);
    for (const auto* bad : {R"({"status":"Archived"})", R"({"status":""})", R"({"status":"gone"})"})
        EXPECT_EQ(call(ann_, "PATCH", path, bad).status, 400) << bad;
    auto renamed = ok_json(call(boss_, "PATCH", path, R"({"name":"","data":"plain"})"));
    EXPECT_EQ(renamed["name"], "");
    EXPECT_EQ(renamed["data"], "plain");

    {
        nubo::testing::FailingInserts refuse(world_->conn, "world_events", "NEW.type LIKE 'item.%'");
        EXPECT_EQ(call(ann_, "PATCH", path, R"({"name":"lost","status":"done"})").status, 500);
    }
    EXPECT_EQ(value<std::string>("SELECT name || '/' || status FROM world_items WHERE id = $1::uuid", list), "/active");

    const json reminder = {{"then", "drink"}};
    auto first = item("timer", "Water", ann_, agent_, reminder, "done");
    auto sibling = item("timer", "Water", ann_, agent_, reminder, "done");
    auto other = item("timer", "Water", ann_, std::nullopt, reminder, "done");
    auto removed = ok_json(call(ann_, "PATCH", "/world/items/" + first, R"({"status":"archived","group":true})"));
    EXPECT_EQ(removed["status"], "archived");
    auto status_of = [](const std::string& id) {
        return value<std::string>("SELECT status FROM world_items WHERE id = $1::uuid", id);
    };
    EXPECT_EQ(status_of(sibling), "archived");
    EXPECT_EQ(status_of(other), "done") << "a timer without the agent is of another group";
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'item.removed' AND payload->>'item_id' IN ($1, $2)",
                                  first, sibling),
              1);
}

}  // namespace
