// The bell and the away summary through the router as the server mounts it: listing, clearing,
// marking an agent's conversation seen, and the away window.
#include "api/tests/support/person_routes.hpp"

#include "core/time.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

using namespace nubo;
using nlohmann::json;

namespace {

class BellRoutes : public nubo::testing::PersonRoutes<BellRoutes> {
protected:
    // Quiet, so that only the items a test rings are in the bell.
    static std::int64_t event() {
        return value<std::int64_t>(
            "INSERT INTO world_events (type, payload, org_id) VALUES ('test.happened', '{\"quiet\":true}', $1) "
            "RETURNING seq",
            acme_);
    }
    static std::int64_t ring(const Uuid& person, const std::string& kind, std::optional<Uuid> agent = std::nullopt) {
        return value<std::int64_t>(
            "INSERT INTO world_notifications (user_id, org_id, event_seq, agent_id, kind) VALUES ($1, $2, $3, $4, $5) "
            "RETURNING id",
            person, acme_, event(), agent, kind);
    }
    static json bell(const Uuid& person, const std::string& query = "") {
        return ok_json(call(person, "GET", "/world/notifications" + query));
    }
};

TEST_F(BellRoutes, ListsSixtyCountsAllAndClears) {
    for (int i = 0; i < 75; ++i) ring(ann_, "alert");
    auto open = bell(ann_);
    EXPECT_EQ(open["items"].size(), 60u);
    EXPECT_EQ(open["unread"], 75);
    EXPECT_EQ(open["unread_seqs"].size(), 60u);
    EXPECT_EQ(open["events"].size(), 60u);

    for (std::string body : {"{}", R"({"ids":[]})", R"({"all":false})"})
        EXPECT_EQ(call(ann_, "POST", "/world/notifications/clear", body).status, 400) << body;
    EXPECT_EQ(call(ann_, "POST", "/world/notifications/clear", R"({"ids":["x"]})").status, 422);
    EXPECT_EQ(bell(ann_)["unread"], 75) << "refused clearings change nothing";

    auto first = open["items"][0]["id"].get<std::int64_t>();
    auto bobs = ring(bob_, "alert");
    auto only = json{{"ids", {first, bobs}}, {"other", 1}}.dump();
    EXPECT_EQ(call(ann_, "POST", "/world/notifications/clear", only).status, 204);
    EXPECT_EQ(bell(ann_)["unread"], 74);
    EXPECT_EQ(bell(bob_)["unread"], 1) << "another person's item is passed over";

    EXPECT_EQ(call(ann_, "POST", "/world/notifications/clear", R"({"all":true,"ids":[1]})").status, 204);
    auto after = bell(ann_);
    EXPECT_EQ(after["unread"], 0);
    EXPECT_TRUE(after["items"].empty());
    auto cleared = bell(ann_, "?cleared=true");
    EXPECT_EQ(cleared["items"].size(), 60u);
    EXPECT_TRUE(cleared["unread_seqs"].empty());
    EXPECT_FALSE(cleared["items"][0]["cleared_at"].is_null());
    EXPECT_EQ(call(ann_, "GET", "/world/notifications?cleared=maybe").status, 400);
}

TEST_F(BellRoutes, SeenClearsMessagesOfThatAgentOnly) {
    auto agent = world_->make.agent({.owner = boss_, .org = acme_});
    auto other = world_->make.agent({.owner = boss_, .org = acme_});
    ring(boss_, "message", agent);
    ring(boss_, "ask", agent);
    ring(boss_, "message", other);
    EXPECT_EQ(bell(boss_)["by_agent"], (json{{core::to_string(agent), 2}, {core::to_string(other), 1}}));

    for (std::string body : {"{}", R"({"agent_id":null})"})
        EXPECT_EQ(call(boss_, "POST", "/world/notifications/seen", body).status, 204) << body;
    EXPECT_EQ(bell(boss_)["unread"], 3);
    auto seen = json{{"agent_id", core::to_string(agent)}}.dump();
    EXPECT_EQ(call(boss_, "POST", "/world/notifications/seen", seen).status, 204);
    auto now = bell(boss_);
    EXPECT_EQ(now["unread"], 2);
    EXPECT_EQ(now["by_agent"], (json{{core::to_string(agent), 1}, {core::to_string(other), 1}})) << "the ask stays";
}

TEST_F(BellRoutes, AwayLooksBackAWeekAtMost) {
    EXPECT_EQ(call(ann_, "GET", "/world/away").status, 400);
    EXPECT_EQ(call(ann_, "GET", "/world/away?since=yesterday").status, 400);

    auto agent = world_->make.agent({.owner = ann_, .org = acme_});
    world_->make.quest(ann_, {.title = "shipped", .agent = agent, .status = "done"});
    world_->make.quest(ann_, {.title = "old", .agent = agent, .status = "done",
                              .updated_at = core::now() - std::chrono::days(9)});
    world_->make.quest(ann_, {.title = "working", .agent = agent, .status = "in_progress"});
    for (auto payload : {R"({"heartbeat":true})", "{}", R"({"name":"Digest"})"})
        value<std::int64_t>("INSERT INTO world_events (type, payload, agent_id, org_id) VALUES ('tick', $1::jsonb, $2, $3) "
                            "RETURNING seq", std::string(payload), agent, acme_);

    auto month_ago = core::to_rfc3339(core::now() - std::chrono::days(30));
    auto away = ok_json(call(ann_, "GET", "/world/away?since=" + month_ago));
    auto since = core::parse_rfc3339(away["since"].get<std::string>());
    ASSERT_TRUE(since);
    EXPECT_NEAR(std::chrono::duration<double>(core::now() - *since).count(), 7 * 86400.0, 60.0);
    ASSERT_EQ(away["quests"].size(), 1u);
    EXPECT_EQ(away["quests"][0]["title"], "shipped");
    ASSERT_EQ(away["routines"].size(), 2u);
    EXPECT_EQ(away["routines"][0], (json{{"agent_id", core::to_string(agent)}, {"name", "Routine"}, {"runs", 2},
                                         {"heartbeat", true}}));
    EXPECT_TRUE(ok_json(call(bob_, "GET", "/world/away?since=" + month_ago))["quests"].empty()) << "not Bob's agents";
}

}  // namespace
