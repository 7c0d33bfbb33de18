// Session briefs and follow-ups through the router as the server mounts it: who sees which
// sessions, the list's bounds and sums, and a person's message queued into a quest session.
#include "api/tests/support/person_routes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

using namespace nubo;
using nlohmann::json;

namespace {

class SessionBriefs : public nubo::testing::PersonRoutes<SessionBriefs> {
protected:
    static std::set<std::string> ids(const json& briefs) {
        std::set<std::string> out;
        for (const auto& b : briefs) out.insert(b["id"]);
        return out;
    }
};

TEST_F(SessionBriefs, EachPersonSeesWorkOfPublicAgentsAndTheirOwnTalk) {
    auto annies = world_->make.agent({.owner = ann_, .org = acme_, .visibility = "public"});
    auto quest = world_->make.quest(ann_, {.title = "Fix login", .agent = annies});
    auto talk = core::to_string(world_->make.session(annies, {.role = "main"}));
    auto work = core::to_string(world_->make.session(annies, {.role = "task", .quest = quest}));
    auto session = *core::parse_uuid(work);
    world_->make.run(session, annies, {.kind = "task", .status = "completed", .quest = quest});
    world_->make.run(session, annies, {.kind = "followup", .status = "queued", .quest = quest});
    auto privates = world_->make.agent({.owner = ann_, .org = acme_, .visibility = "private"});
    auto hidden = core::to_string(world_->make.session(privates, {.role = "task"}));

    auto own = ok_json(call(ann_, "GET", "/world/sessions"));
    EXPECT_EQ(ids(own), (std::set<std::string>{talk, work, hidden}));
    EXPECT_EQ(ids(ok_json(call(bob_, "GET", "/world/sessions"))), std::set<std::string>{work})
        << "another member's public agent: its quest work, not its conversation";
    EXPECT_EQ(ids(ok_json(call(boss_, "GET", "/world/sessions"))), (std::set<std::string>{talk, work, hidden}));

    auto one = ok_json(call(bob_, "GET", "/world/sessions?id=" + work));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["title"], "Fix login");
    EXPECT_EQ(one[0]["runs"], 2);
    EXPECT_EQ(one[0]["running"], true);
    EXPECT_EQ(one[0]["plan_state"], nullptr);
    EXPECT_EQ(ok_json(call(ann_, "GET", "/world/sessions?limit=0")).size(), 1u);
    EXPECT_EQ(call(ann_, "GET", "/world/sessions?agent_id=nope").status, 400);
}

TEST_F(SessionBriefs, FollowUpsQueueARunSignedByTheSender) {
    auto agent = world_->make.agent({.owner = ann_, .org = acme_});
    auto quest = world_->make.quest(ann_, {.agent = agent, .status = "in_progress"});
    auto task = world_->make.session(agent, {.role = "task", .quest = quest});
    world_->exec("UPDATE agent_sessions SET cli_session_id = 'cli-1' WHERE id = $1", task);
    world_->make.run(task, agent, {.kind = "task", .status = "completed", .quest = quest});
    auto path = "/world/sessions/" + core::to_string(task) + "/messages";

    EXPECT_EQ(call(ann_, "POST", path, R"({"text":" \n "})").status, 400);
    auto run = ok_json(call(ann_, "POST", path, R"({"text":"  also check logout ","interrupt":true})"), 202);
    EXPECT_EQ(run["kind"], "followup");
    EXPECT_EQ(run["status"], "queued");
    EXPECT_TRUE(run["prompt"].get<std::string>().starts_with("[follow-up from Ann]\nalso check logout"))
        << run["prompt"];

    auto main = world_->make.session(agent, {.role = "main"});
    auto refused = call(ann_, "POST", "/world/sessions/" + core::to_string(main) + "/messages", R"({"text":"hi"})");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(json::parse(refused.body), (json{{"error", "you can only talk to task or review sessions"}}));
}

}  // namespace
