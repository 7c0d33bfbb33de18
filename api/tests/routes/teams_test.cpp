// The team routes through the router as the server mounts it: who sees and who may change a team,
// creating, editing, adding and removing members and deleting, each change with its one event.
#include "api/tests/support/person_routes.hpp"
#include "core/tests/support/failing_inserts.hpp"
#include "core/tests/support/log_capture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace nubo;
using nlohmann::json;

namespace {

class TeamRoutes : public nubo::testing::PersonRoutes<TeamRoutes> {
protected:
    static void SetUpTestSuite() {
        PersonRoutes::SetUpTestSuite();
        ada_ = world_->make.agent({.owner = ann_, .org = acme_, .name = "Ada"});
        bea_ = world_->make.agent({.owner = ann_, .org = acme_, .name = "Bea"});
        bobs_ = world_->make.agent({.owner = bob_, .org = acme_, .name = "Bobs"});
    }
    static std::string create(const json& body) {
        return ok_json(call(ann_, "POST", "/world/teams", body.dump()), 201)["id"].get<std::string>();
    }
    static std::int64_t events(const std::string& type, const std::string& team) {
        return value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = $1 AND payload->>'team_id' = $2",
                                   type, team);
    }
    static std::vector<std::string> member_names(const json& members) {
        std::vector<std::string> out;
        for (const auto& m : members) out.push_back(m["name"]);
        return out;
    }
    static inline Uuid ada_, bea_, bobs_;
};

TEST_F(TeamRoutes, CreatingListingAndReading) {
    auto blank = call(ann_, "POST", "/world/teams", R"({"name":"   "})");
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.body, "a team needs a name");
    EXPECT_EQ(call(ann_, "POST", "/world/teams", R"({"purpose":"x"})").status, 422);

    auto zeta = create({{"name", "zeta"}, {"agent_ids", {core::to_string(ada_)}}, {"channel", "   "}});
    auto alpha = create({{"name", "Alpha"}, {"user_ids", {core::to_string(bob_)}}, {"lead_agent_id", core::to_string(bea_)}});
    auto listed = ok_json(call(ann_, "GET", "/world/teams"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "Alpha") << "ordered by the lower-cased name";
    EXPECT_EQ(listed[1]["channel_name"], "zeta") << "a blank channel name counts as none";
    EXPECT_EQ(member_names(listed[0]["members"]), (std::vector<std::string>{"Bea", "Bob"}));

    // Bob, a person member, sees Alpha but may not change it; the admin may change what they
    // do not see.
    auto bobs_list = ok_json(call(bob_, "GET", "/world/teams"));
    ASSERT_EQ(bobs_list.size(), 1u);
    EXPECT_EQ(bobs_list[0]["id"], alpha);
    EXPECT_EQ(call(bob_, "GET", "/world/teams/" + zeta).status, 404);
    EXPECT_EQ(ok_json(call(boss_, "GET", "/world/teams")).size(), 0u);
    EXPECT_EQ(call(boss_, "GET", "/world/teams/" + alpha).status, 404);
    auto refused = call(bob_, "PATCH", "/world/teams/" + alpha, R"({"name":"Mine"})");
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body, "");
    EXPECT_EQ(ok_json(call(boss_, "PATCH", "/world/teams/" + alpha, R"({"purpose":"ship"})"))["purpose"], "ship");

    auto taken = call(ann_, "PATCH", "/world/teams/" + zeta, R"({"name":"alpha"})");
    EXPECT_EQ(taken.status, 400);
    EXPECT_EQ(taken.body, "you already have a team with that name");
}

TEST_F(TeamRoutes, AFailingDatabaseIsAFaultNotASentence) {
    nubo::testing::FailingInserts failing(world_->conn, "agent_teams", "NEW.name = 'doomed'");
    nubo::testing::LogCapture log;
    auto r = call(ann_, "POST", "/world/teams", R"({"name":"doomed"})");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(log.with_message("team route failed").size(), 1u);
}

TEST_F(TeamRoutes, AddingMembersKeepsTheOrganisationAndTheLimit) {
    auto team = create({{"name", "adders"}});
    auto path = "/world/teams/" + team + "/members";
    EXPECT_EQ(ok_json(call(ann_, "POST", path, "{}")).size(), 0u);
    EXPECT_EQ(events("team.updated", team), 1);

    auto foreign = call(ann_, "POST", path, json{{"agent_ids", {core::to_string(bobs_)}}}.dump());
    EXPECT_EQ(foreign.status, 400);
    EXPECT_EQ(foreign.body, "team members must be in the team's organization");
    EXPECT_EQ(call(bob_, "POST", path, "{}").status, 404);

    json agents = json::array();
    for (int i = 0; i < 12; ++i)
        agents.push_back(core::to_string(world_->make.agent({.owner = ann_, .org = acme_, .name = "n" + std::to_string(i)})));
    EXPECT_EQ(ok_json(call(ann_, "POST", path, json{{"agent_ids", agents}}.dump())).size(), 12u);
    EXPECT_EQ(ok_json(call(ann_, "POST", path, json{{"agent_ids", {agents[0]}}}.dump())).size(), 12u);
    auto full = call(ann_, "POST", path, json{{"agent_ids", {core::to_string(ada_)}}}.dump());
    EXPECT_EQ(full.status, 400);
    EXPECT_EQ(full.body, "a team holds at most 12 members");
}

TEST_F(TeamRoutes, RemovingAMemberTakesItOutOfTeamChannelAndLead) {
    auto team = create({{"name", "removers"},
                        {"lead_agent_id", core::to_string(ada_)},
                        {"agent_ids", {core::to_string(bea_)}},
                        {"user_ids", {core::to_string(bob_)}}});
    auto base = "/world/teams/" + team + "/members/";
    auto bad = call(ann_, "DELETE", base + "Agent/" + core::to_string(ada_));
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "");
    EXPECT_EQ(call(bob_, "DELETE", base + "agent/" + core::to_string(ada_)).status, 404);

    auto left = ok_json(call(ann_, "DELETE", base + "agent/" + core::to_string(ada_)));
    EXPECT_EQ(member_names(left), (std::vector<std::string>{"Bea", "Bob"}));
    EXPECT_TRUE(value<bool>("SELECT lead_agent_id IS NULL FROM agent_teams WHERE id = $1::uuid", team));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM channel_members m JOIN agent_teams t ON t.channel_id = m.channel_id"
                                  " WHERE t.id = $1::uuid AND m.member_id = $2",
                                  team, ada_),
              0);
    left = ok_json(call(ann_, "DELETE", base + "user/" + core::to_string(bob_)));
    EXPECT_EQ(member_names(left), (std::vector<std::string>{"Bea"}));
    auto audience = value<json>("SELECT payload->'audience' FROM world_events WHERE type = 'team.updated'"
                                " AND payload->>'team_id' = $1 ORDER BY seq DESC LIMIT 1",
                                team);
    EXPECT_EQ(audience, json({core::to_string(ann_), core::to_string(bob_)})) << "the removed person is still told";
}

TEST_F(TeamRoutes, DeletingATeamTakesItsChannelAndTellsItsPeopleOnce) {
    auto team = create({{"name", "goners"}, {"user_ids", {core::to_string(ann_), core::to_string(bob_)}}});
    auto channel = value<std::string>("SELECT channel_id::text FROM agent_teams WHERE id = $1::uuid", team);
    EXPECT_EQ(call(bob_, "DELETE", "/world/teams/" + team).status, 404);
    auto r = call(ann_, "DELETE", "/world/teams/" + team);
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(events("team.deleted", team), 1);
    EXPECT_EQ(value<json>("SELECT payload->'audience' FROM world_events WHERE type = 'team.deleted' AND payload->>'team_id' = $1",
                          team),
              json({core::to_string(ann_), core::to_string(bob_)}));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM channels WHERE id = $1::uuid", channel), 0);
    EXPECT_EQ(call(ann_, "DELETE", "/world/teams/" + team).status, 404);

    // A team whose channel is gone is out of every route's reach.
    auto orphan = create({{"name", "orphan"}});
    world_->conn.exec("DELETE FROM channels WHERE id = (SELECT channel_id FROM agent_teams WHERE id = $1::uuid)", orphan).value();
    EXPECT_EQ(call(ann_, "GET", "/world/teams/" + orphan).status, 404);
    EXPECT_EQ(call(ann_, "DELETE", "/world/teams/" + orphan).status, 404);
}

}  // namespace
