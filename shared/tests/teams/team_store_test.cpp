// The team store against a real database: creating a team with its channel and announcement,
// finding it, editing it (texts, lead, members, the owner's channel seat), adding members, the
// team view's quests and costs, and an agent's teams.
#include "shared/src/teams/team_store.hpp"

#include "core/tests/support/run.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::teams {
namespace {

using nlohmann::json;
using testing::record_test::ok;
using testing::record_test::RecordTest;

class TeamStore : public RecordTest {
protected:
    Uuid org_ = make_.org();
    Uuid owner_ = person("Olga");
    Uuid ada_ = agent_in("Ada");
    Uuid bo_ = agent_in("Bo");

    void SetUp() override { exec("UPDATE users SET active_org_id = $1 WHERE id = $2", org_, owner_); }

    Uuid person(const std::string& name) {
        auto id = make_.person({.name = name, .email = std::nullopt});
        make_.member(org_, id, "member");
        return id;
    }
    Uuid agent_in(const std::string& name, std::optional<Uuid> owner = std::nullopt) {
        return make_.agent({.owner = owner.value_or(owner_), .org = org_, .name = name, .slug = std::nullopt});
    }
    Result<Team> create(NewTeam t, std::optional<Uuid> owner = std::nullopt) {
        return nubo::testing::run_task(create_team(store_, owner.value_or(owner_), std::move(t)));
    }
    Team made(const std::string& name, std::vector<Uuid> agents = {}) {
        return ok(create({.name = name, .agent_ids = std::move(agents)}));
    }
    Result<Team> edit(const Team& t, const std::string& body) {
        return nubo::testing::run_task(update_team(store_, t.id, ok(Result<TeamEdit>(core::json::read<TeamEdit>(body)))));
    }
    static std::string refusal(const Result<Team>& r) { return r ? "accepted" : r.error().message(); }
    std::int64_t count(const std::string& sql, const Uuid& id) { return scalar<std::int64_t>(sql, id); }
};

TEST_F(TeamStore, CreationTakesAFreeChannelAnnouncesAndAddressesTheOwner) {
    exec("INSERT INTO channels (name, kind, org_id) VALUES ('design', 'channel', $1)", org_);
    auto team = ok(create({.name = "Design",
                           .purpose = "Ship the beta\nThen rest",
                           .agent_ids = {bo_},
                           .lead_agent_id = ada_}));
    EXPECT_EQ(team.channel_name, "design-2");
    EXPECT_EQ(team.slug, "design");
    EXPECT_EQ(scalar<std::string>("SELECT topic FROM channels WHERE id = $1", *team.channel_id), "Ship the beta");
    EXPECT_EQ(scalar<std::string>("SELECT body FROM channel_messages WHERE channel_id = $1", *team.channel_id),
              "Team Design formed with Ada (lead), Bo.\nPurpose: Ship the beta\nThen rest");
    auto created = scalar<json>("SELECT payload FROM world_events WHERE type = 'team.created'");
    EXPECT_EQ(created["audience"], json::array({core::to_string(owner_)}));
    EXPECT_EQ(created["channel"], "design-2");
    EXPECT_EQ(count("SELECT count(*) FROM channel_members WHERE channel_id = $1", *team.channel_id), 3);

    auto members = ok(team_members_in(db_, team.id));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].member_id, ada_) << "the lead comes first";

    EXPECT_EQ(made("Ops").channel_name, "ops");
    EXPECT_EQ(refusal(create({.name = "design"})), "you already have a team called design");
    EXPECT_EQ(count("SELECT count(*) FROM channels WHERE org_id = $1 AND name LIKE 'design%'", org_), 2)
        << "the refused team leaves no channel behind";
}

TEST_F(TeamStore, CreationRefusals) {
    std::vector<Uuid> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(agent_in("A" + std::to_string(i)));
    EXPECT_EQ(refusal(create({.name = "Big", .agent_ids = twelve, .user_ids = {person("P")}})),
              "a team holds at most 12 members");
    EXPECT_EQ(refusal(create({.name = "  "})), "a team needs a name");
    auto stranger = make_.person({});
    EXPECT_EQ(refusal(create({.name = "X", .agent_ids = {agent_in("S", stranger)}})),
              "a team can only hold agents of the same person");
    EXPECT_EQ(refusal(create({.name = "X", .user_ids = {stranger}})), "team members must be in the team's organization");
    EXPECT_EQ(refusal(create({.name = "X", .agent_ids = {ada_}, .org_id = make_.org()})),
              "a team's agents must all be in the same organization");

    for (int i = 0; i < 24; ++i) made("T" + std::to_string(i));
    EXPECT_EQ(refusal(create({.name = "One more"})), "you already have 24 teams; remove one first");
}

TEST_F(TeamStore, FindByNameSlugChannelOrIdPrefix) {
    auto team = made("Design");
    auto id = core::to_string(team.id);
    for (std::string key : std::vector<std::string>{"#design", "@design", "DESIGN", "design", id, id.substr(0, 6)}) {
        auto found = ok(find_team_in(db_, owner_, key, org_));
        ASSERT_TRUE(found) << key;
        EXPECT_EQ(found->id, team.id);
    }
    for (std::string key : std::vector<std::string>{id.substr(0, 5), "", "#", id.substr(0, 5) + "%"})
        EXPECT_FALSE(ok(find_team_in(db_, owner_, key, org_))) << key;
    EXPECT_FALSE(ok(find_team_in(db_, owner_, "design", std::nullopt))) << "another organisation";
}

TEST_F(TeamStore, EditingTextsLeadAndMembers) {
    auto team = made("Core");
    auto before = team.updated_at;
    auto unled = ok(edit(team, R"({"lead": null})"));
    EXPECT_GT(unled.updated_at, before);

    auto renamed = ok(edit(team, json{{"name", std::string(70, 'n')}, {"purpose", "\n*Ship it*"}}.dump()));
    EXPECT_EQ(renamed.name, std::string(60, 'n'));
    EXPECT_EQ(renamed.slug, std::string(40, 'n'));
    EXPECT_EQ(renamed.purpose, "*Ship it*");
    EXPECT_FALSE(ok(db_.query_scalar<std::optional<std::string>>("SELECT topic FROM channels WHERE id = $1",
                                                                 *team.channel_id)));
    auto spaces = ok(edit(team, R"({"name": "   "})"));
    EXPECT_EQ(spaces.name, renamed.name);

    auto led = ok(edit(team, json{{"lead", core::to_string(ada_)}, {"add_user_ids", {core::to_string(owner_)}}}.dump()));
    EXPECT_EQ(led.lead_agent_id, ada_) << "naming a lead makes it a member";
    ok(edit(team, json{{"remove_user_ids", {core::to_string(owner_)}}, {"remove_agent_ids", {core::to_string(ada_)}}}.dump()));
    EXPECT_FALSE(ok(get_team_in(db_, team.id))->lead_agent_id) << "the removed lead is no lead";
    EXPECT_EQ(count("SELECT count(*) FROM agent_team_members WHERE team_id = $1", team.id), 0);
    EXPECT_EQ(count("SELECT count(*) FROM channel_members WHERE channel_id = $1 AND member_kind = 'user'",
                    *team.channel_id),
              1)
        << "the owner keeps the channel seat";
    auto audience = scalar<json>("SELECT payload->'audience' FROM world_events WHERE type = 'team.updated'"
                                 " ORDER BY seq DESC LIMIT 1");
    EXPECT_EQ(audience, json::array({core::to_string(owner_)}));

    auto foreign = agent_in("Foreign", make_.person({}));
    EXPECT_EQ(refusal(edit(team, json{{"add_agent_ids", {core::to_string(foreign)}}}.dump())),
              "a team can only hold agents of the same person and organization");
    made("Taken");
    EXPECT_EQ(refusal(edit(team, R"({"name": "taken"})")), "you already have a team with that name");
}

TEST_F(TeamStore, AddingMembersKeepsTheLimitAndTheOrganisation) {
    auto team = made("Crew", {ada_});
    auto add = [&](std::vector<Uuid> agents, std::vector<Uuid> users) {
        return nubo::testing::run_task(add_team_members(store_, team.id, std::move(agents), std::move(users)));
    };
    std::vector<Uuid> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(agent_in("C" + std::to_string(i)));
    ok(add(ten, {}));
    auto full = add({ada_, agent_in("New")}, {person("Pia")});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "a team holds at most 12 members");
    EXPECT_EQ(ok(add({ada_}, {person("Quinn")})).size(), 12u) << "a present member does not count";
    EXPECT_EQ(add({}, {make_.person({})}).error().message(), "team members must be in the team's organization");
}

TEST_F(TeamStore, DetailsListThirtyQuestsCountAllOpenOnesAndSumCosts) {
    auto team = made("Busy", {ada_});
    auto quiet = made("Quiet");
    for (int i = 0; i < 35; ++i) {
        auto q = make_.quest(owner_, {.status = i < 32 ? "todo" : "done"});
        exec("UPDATE agent_tasks SET team_id = $1 WHERE id = $2", team.id, q);
    }
    auto session = make_.session(ada_);
    auto run_at = [&](const std::string& when, double cost) {
        auto run = make_.run(session, ada_);
        exec("UPDATE session_runs SET cost_usd = $2, started_at = " + when + " WHERE id = $1", run, cost);
    };
    run_at("NOW()", 1.5);
    run_at("date_trunc('day', NOW() AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' - INTERVAL '1 minute'", 2.0);
    run_at("NOW() - INTERVAL '8 days'", 100.0);

    auto details = ok(nubo::testing::run_task(team_details(store_, {quiet, team})));
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0].team.id, quiet.id);
    EXPECT_EQ(details[0].open_quests, 0);
    EXPECT_TRUE(details[0].quests.empty());
    EXPECT_EQ(details[0].cost_week_usd, 0);
    const auto& busy = details[1];
    EXPECT_EQ(busy.quests.size(), 30u);
    EXPECT_EQ(busy.open_quests, 32);
    for (const auto& q : busy.quests) EXPECT_EQ(q.status, "todo");
    EXPECT_DOUBLE_EQ(busy.cost_today_usd, 1.5);
    EXPECT_DOUBLE_EQ(busy.cost_week_usd, 3.5);
    EXPECT_EQ(busy.members.size(), 1u);
    EXPECT_TRUE(ok(nubo::testing::run_task(team_details(store_, {}))).empty());
}

TEST_F(TeamStore, AnAgentsTeamsOldestFirstWithMembers) {
    EXPECT_TRUE(ok(teams_of_agent_in(db_, ada_)).empty());
    made("First", {ada_, bo_});
    made("Second", {ada_});
    auto teams = ok(teams_of_agent_in(db_, ada_));
    ASSERT_EQ(teams.size(), 2u);
    EXPECT_EQ(teams[0].team.name, "First");
    EXPECT_EQ(teams[0].members.size(), 2u);
}

}  // namespace
}  // namespace nubo::teams
