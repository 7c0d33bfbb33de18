// The world search through the router as the server mounts it: its answer's shape, the limits,
// literal wildcards, quest ids, and what each access level may find.
#include "api/tests/support/person_routes.hpp"

#include "core/tests/support/run.hpp"
#include "shared/src/search/search.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <string>
#include <vector>

using namespace nubo;
using nlohmann::json;

namespace {

class Search : public nubo::testing::PersonRoutes<Search> {
protected:
    static json find(const Uuid& user, const std::string& query) {
        return ok_json(call(user, "GET", "/world/search?" + query));
    }
    static void todo(const Uuid& owner, const std::string& text) {
        world_->exec("INSERT INTO world_todos (owner_user_id, text, org_id) VALUES ($1, $2, $3)", owner, text, acme_);
    }
    static std::vector<std::string> texts(const json& list, const char* key) {
        std::vector<std::string> out;
        for (const auto& hit : list) out.push_back(hit[key]);
        return out;
    }
};

TEST_F(Search, SixteenListsInOrderAndTheirLimits) {
    const std::vector<std::string> keys = {"agents", "messages", "reports", "quests", "todos", "lists",
                                           "channels", "schedules", "feeds", "teams", "regions", "places",
                                           "rules", "kit", "devices", "people"};
    auto short_text = call(ann_, "GET", "/world/search?q=a");
    ASSERT_EQ(short_text.status, 200);
    auto ordered = nlohmann::ordered_json::parse(short_text.body);
    std::vector<std::string> seen;
    for (const auto& [key, list] : ordered.items()) {
        seen.push_back(key);
        EXPECT_TRUE(list.empty()) << key;
    }
    EXPECT_EQ(seen, keys);
    for (std::string bad : {"", "limit=3", "q=xy&limit=many", "q=xy&skip_agents=yes"})
        EXPECT_EQ(call(ann_, "GET", "/world/search?" + bad).status, 400) << bad;

    for (int i = 0; i < 25; ++i) todo(ann_, "zebra crossing " + std::to_string(i));
    EXPECT_EQ(find(ann_, "q=zebra")["todos"].size(), 8u);
    EXPECT_EQ(find(ann_, "q=zebra&limit=500")["todos"].size(), 20u);
    EXPECT_EQ(find(ann_, "q=zebra&limit=-3")["todos"].size(), 1u);
    EXPECT_TRUE(find(bob_, "q=zebra")["todos"].empty()) << "another person's to-dos";

    // Only the first 200 characters are searched.
    EXPECT_TRUE(find(ann_, "q=" + std::string(199, '+') + "zebra")["todos"].empty());
}

TEST_F(Search, WildcardsAreLiteralAndQuestIdsRankFirst) {
    todo(bob_, "50%_off sale");
    todo(bob_, "50 and off, 50xxoff");
    EXPECT_EQ(texts(find(bob_, "q=50%25_off")["todos"], "text"), std::vector<std::string>{"50%_off sale"});

    auto agent = world_->make.agent({.owner = bob_, .org = acme_});
    auto by_id = world_->make.quest(bob_, {.title = "unrelated", .agent = agent});
    auto text = core::to_string(by_id);
    std::string digits = text.substr(0, 6);
    for (auto& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Newer, and matching by its title: still after the quest whose id was typed.
    auto by_title = world_->make.quest(bob_, {.title = "notes on quest:#" + digits, .agent = agent});
    auto quests = find(bob_, "q=quest:%23" + digits)["quests"];
    ASSERT_EQ(quests.size(), 2u);
    EXPECT_EQ(quests[0]["id"], text);
    EXPECT_EQ(quests[1]["id"], core::to_string(by_title));
    EXPECT_FALSE(quests[0].contains("decisions"));
    auto five = find(bob_, "q=quest:%23" + digits.substr(0, 5))["quests"];
    ASSERT_EQ(five.size(), 1u) << "five digits are no id";
    EXPECT_EQ(five[0]["id"], core::to_string(by_title));
}

TEST_F(Search, AccessLevelsDecideWhatIsSearched) {
    world_->exec("INSERT INTO channels (name, topic, org_id) VALUES ('quokka-talk', NULL, $1)", acme_);
    auto agent = world_->make.agent({.owner = ann_, .org = acme_, .name = "quokka helper"});
    world_->make.quest(ann_, {.title = "quokka quest", .agent = agent});
    world_->exec("INSERT INTO world_runners (owner_user_id, name, token_hash) "
                 "VALUES ($1, 'quokka mac', decode(md5('q') || md5('k'), 'hex'))", ann_);
    world_->exec("UPDATE users SET name = 'Quokka Ann' WHERE id = $1", ann_);

    auto as_member = find(ann_, "q=quokka");
    for (auto key : {"agents", "quests", "channels", "devices", "people"}) EXPECT_EQ(as_member[key].size(), 1u) << key;
    EXPECT_TRUE(find(ann_, "q=quokka&skip_agents=true")["agents"].empty());

    auto viewing = nubo::testing::run_task(search::search_inner(world_->state->store, ann_, acme_, orgs::Role::view,
                                                                "quokka", 8, false));
    ASSERT_TRUE(viewing) << viewing.error().what();
    EXPECT_EQ(viewing->agents.size(), 1u) << "agents are searched at every level";
    EXPECT_TRUE(viewing->channels.empty());
    EXPECT_TRUE(viewing->teams.empty());
    EXPECT_TRUE(viewing->people.empty());
    EXPECT_TRUE(viewing->quests.empty());
    EXPECT_TRUE(viewing->devices.empty());
}

}  // namespace
