// The event feed through the router as the server mounts it: its window, and what each viewer
// sees of another person's private agent, a deleted quest card and a hidden channel.
#include "api/tests/support/person_routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace nubo;
using nlohmann::json;

namespace {

// Ann owns a private agent; Bob is a member and Boss an admin of the same organisation.
class EventFeed : public nubo::testing::PersonRoutes<EventFeed> {
protected:
    static void SetUpTestSuite() {
        PersonRoutes::SetUpTestSuite();
        secret_agent_ = world_->make.agent({.owner = ann_, .org = acme_, .visibility = "private"});
    }

    static std::int64_t emit(const std::string& type, json payload, std::optional<Uuid> agent = std::nullopt,
                             std::optional<json> scope = std::nullopt, std::optional<Uuid> task = std::nullopt) {
        return value<std::int64_t>("INSERT INTO world_events (type, payload, agent_id, quest_scope, task_id, org_id)"
                                   " VALUES ($1, $2, $3, $4, $5, $6) RETURNING seq",
                                   type, payload, agent, scope, task, acme_);
    }
    static json feed(const Uuid& user, const std::string& query) {
        return ok_json(call(user, "GET", "/world/events" + query));
    }
    static json find(const json& events, std::int64_t seq) {
        for (const auto& e : events)
            if (e["seq"] == seq) return e;
        return nullptr;
    }

    static inline Uuid secret_agent_;
};

TEST_F(EventFeed, WhatEachViewerSees) {
    auto status = emit("agent.status", {{"status", "busy"}}, secret_agent_);
    auto quest = world_->make.quest(ann_);
    json scope = {{"delivery", {{"audience_org", true}}},
                  {"detail", {{"audience", {core::to_string(ann_)}}}}};
    auto deleted = emit("task.deleted", {{"task_id", core::to_string(quest)}, {"title", "secret"}}, std::nullopt, scope,
                        quest);
    auto dm = value<Uuid>("INSERT INTO channels (name, kind, org_id) VALUES ('dm-x', 'dm', $1) RETURNING id", acme_);
    auto in_dm = emit("channel.message", {{"channel_id", core::to_string(dm)}, {"body", "psst"}});
    auto after = "?after=" + std::to_string(status - 1);

    auto as_member = feed(bob_, after);
    EXPECT_EQ(find(as_member, status), nullptr) << "another person's private agent";
    EXPECT_EQ(find(as_member, in_dm), nullptr) << "a direct message the viewer is not in";
    auto reduced = find(as_member, deleted);
    ASSERT_NE(reduced, nullptr);
    EXPECT_EQ(reduced["payload"], (json{{"task_id", core::to_string(quest)}, {"quiet", true}}));
    for (auto key : {"agent_id", "session_id", "run_id", "task_id", "actor_user_id"}) EXPECT_EQ(reduced[key], nullptr) << key;
    EXPECT_FALSE(reduced.contains("quest_scope"));

    auto as_admin = feed(boss_, after);
    EXPECT_NE(find(as_admin, status), nullptr);
    EXPECT_EQ(find(as_admin, deleted)["payload"]["title"], "secret");
    EXPECT_NE(find(feed(ann_, after), status), nullptr);
}

TEST_F(EventFeed, WindowLimitsAndCursor) {
    for (int i = 0; i < 3; ++i) emit("agent.created", json::object());
    EXPECT_EQ(feed(ann_, "?limit=0").size(), 1u);
    EXPECT_EQ(feed(ann_, "?limit=-4").size(), 1u);
    auto two = feed(ann_, "?limit=2");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_LT(two[0]["seq"], two[1]["seq"]);
    EXPECT_TRUE(feed(ann_, "?after=" + two[1]["seq"].dump()).empty()) << "nothing after the newest";

    auto stranger = world_->make.person({.name = "Sol", .email = "sol@x.test"});
    EXPECT_TRUE(feed(stranger, "").empty()) << "a viewer without an organisation";
    for (std::string bad : {"?limit=x", "?agent_id=nope", "?after=1&after=2"})
        EXPECT_EQ(call(ann_, "GET", "/world/events" + bad).status, 400) << bad;
}

}  // namespace
