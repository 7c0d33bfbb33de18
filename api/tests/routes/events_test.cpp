// The event feed through the router as the server mounts it: its window, and what each viewer
// sees of another person's private agent, a deleted quest card and a hidden channel.
#include "api/tests/support/auth_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace nubo;
using nlohmann::json;
using nubo::testing::ScopedEnv;
using nubo::testing::TestWorld;

namespace {

class EventFeed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new TestWorld();
        auto& make = world_->make;
        org_ = make.org();
        owner_ = make.person({.name = "Olga", .email = "olga@x.test"});
        member_ = make.person({.name = "Max", .email = "max@x.test"});
        admin_ = make.person({.name = "Ada", .email = "ada@x.test"});
        make.member(org_, owner_, "member");
        make.member(org_, member_, "member");
        make.member(org_, admin_, "admin");
        secret_agent_ = make.agent({.owner = owner_, .org = org_, .visibility = "private"});
    }
    static void TearDownTestSuite() { delete world_; }

    static std::int64_t emit(const std::string& type, json payload, std::optional<Uuid> agent = std::nullopt,
                             std::optional<json> scope = std::nullopt, std::optional<Uuid> task = std::nullopt) {
        auto seq = world_->conn.query_scalar<std::int64_t>(
            "INSERT INTO world_events (type, payload, agent_id, quest_scope, task_id, org_id)"
            " VALUES ($1, $2, $3, $4, $5, $6) RETURNING seq",
            type, payload, agent, scope, task, org_);
        if (!seq) throw std::runtime_error(seq.error().what());
        return *seq;
    }
    static json feed(const Uuid& user, const std::string& query) {
        auto r = nubo::testing::send(world_->router, "GET", "/api/world/events" + query,
                                     {{"cookie", nubo::testing::session_cookie(user)}});
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    }
    static json find(const json& events, std::int64_t seq) {
        for (const auto& e : events)
            if (e["seq"] == seq) return e;
        return nullptr;
    }

    ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};

    static inline TestWorld* world_ = nullptr;
    static inline Uuid org_, owner_, member_, admin_, secret_agent_;
};

TEST_F(EventFeed, WhatEachViewerSees) {
    auto status = emit("agent.status", {{"status", "busy"}}, secret_agent_);
    auto quest = world_->make.quest(owner_);
    json scope = {{"delivery", {{"audience_org", true}}},
                  {"detail", {{"audience", {core::to_string(owner_)}}}}};
    auto deleted = emit("task.deleted", {{"task_id", core::to_string(quest)}, {"title", "secret"}}, std::nullopt, scope,
                        quest);
    auto dm = world_->conn.query_scalar<Uuid>("INSERT INTO channels (name, kind, org_id) VALUES ('dm-x', 'dm', $1) RETURNING id", org_);
    auto in_dm = emit("channel.message", {{"channel_id", core::to_string(*dm)}, {"body", "psst"}});
    auto after = "?after=" + std::to_string(status - 1);

    auto as_member = feed(member_, after);
    EXPECT_EQ(find(as_member, status), nullptr) << "another person's private agent";
    EXPECT_EQ(find(as_member, in_dm), nullptr) << "a direct message the viewer is not in";
    auto reduced = find(as_member, deleted);
    ASSERT_NE(reduced, nullptr);
    EXPECT_EQ(reduced["payload"], (json{{"task_id", core::to_string(quest)}, {"quiet", true}}));
    for (auto key : {"agent_id", "session_id", "run_id", "task_id", "actor_user_id"}) EXPECT_EQ(reduced[key], nullptr) << key;
    EXPECT_FALSE(reduced.contains("quest_scope"));

    auto as_admin = feed(admin_, after);
    EXPECT_NE(find(as_admin, status), nullptr);
    EXPECT_EQ(find(as_admin, deleted)["payload"]["title"], "secret");
    EXPECT_NE(find(feed(owner_, after), status), nullptr);
}

TEST_F(EventFeed, WindowLimitsAndCursor) {
    for (int i = 0; i < 3; ++i) emit("agent.created", json::object());
    EXPECT_EQ(feed(owner_, "?limit=0").size(), 1u);
    EXPECT_EQ(feed(owner_, "?limit=-4").size(), 1u);
    auto two = feed(owner_, "?limit=2");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_LT(two[0]["seq"], two[1]["seq"]);
    EXPECT_TRUE(feed(owner_, "?after=" + two[1]["seq"].dump()).empty()) << "nothing after the newest";

    auto stranger = world_->make.person({.name = "Sol", .email = "sol@x.test"});
    EXPECT_TRUE(feed(stranger, "").empty()) << "a viewer without an organisation";
    for (auto bad : {"?limit=x", "?agent_id=nope", "?after=1&after=2"}) {
        auto r = nubo::testing::send(world_->router, "GET", std::string("/api/world/events") + bad,
                                     {{"cookie", nubo::testing::session_cookie(owner_)}});
        EXPECT_EQ(r.status, 400) << bad;
    }
}

}  // namespace
