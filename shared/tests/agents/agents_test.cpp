// The agent record as read through the shared column list, its JSON form and powers, the lookups
// that find agents by what people write, and the visibility rules of the listings.
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agent_visibility.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace nubo::agents {
namespace {

using testing::record_test::ok;
using testing::record_test::RecordTest;

using Json = nlohmann::json;
using orgs::Role;

class Agents : public RecordTest {
protected:
    WorldAgent read(const Uuid& id) {
        auto found = ok(get_agent_in(db_, id));
        if (!found) throw std::runtime_error("no such agent");
        return *found;
    }
    std::optional<std::string> found_slug(std::string_view reference, const std::optional<Uuid>& org) {
        auto found = ok(find_agent_in(db_, reference, org));
        return found ? std::optional<std::string>(found->slug) : std::nullopt;
    }
    Uuid agent_in(const Uuid& org, const std::string& slug, const std::string& name,
                  std::optional<Uuid> owner = std::nullopt, const std::string& visibility = "private") {
        return make_.agent({.owner = owner, .org = org, .visibility = visibility, .name = name, .slug = slug});
    }
};

TEST_F(Agents, TheJsonFormHasEveryKeyInOrderWithNullsKept) {
    auto text = core::json::to_text(read(make_.agent({.slug = "bare-" + core::to_string(core::new_uuid()).substr(0, 8)})));
    auto doc = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc.items()) keys.push_back(key);
    const std::vector<std::string> expected = {
        "id",          "slug",         "name",          "avatar_emoji",    "cli",
        "model",       "system_prompt_addendum",        "persona",         "role",
        "look",        "gear",         "status",        "status_detail",   "owner_user_id",
        "visibility",  "paused_reason", "archived_at",  "archive_delete_at", "tags",
        "expertise",   "runner_id",    "runner_name",   "created_at",      "revoked_powers",
        "approval_mode", "reviewer",   "daily_budget_usd", "daily_token_budget", "org_id",
        "quest_context", "asking",     "crew_variants", "is_main",         "jobs"};
    EXPECT_EQ(keys, expected);
    for (auto key : {"owner_user_id", "runner_id", "runner_name", "daily_budget_usd", "daily_token_budget", "reviewer"})
        EXPECT_TRUE(doc[key].is_null()) << key;
    EXPECT_EQ(doc["jobs"], nlohmann::ordered_json::array());
    EXPECT_EQ(doc["look"], nlohmann::ordered_json::object());
    EXPECT_TRUE(doc["created_at"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(doc["is_main"], false);
}

TEST_F(Agents, JobsAreTheOpenBackgroundRunsWithTheirWaitingReasonWhileTheDeviceAnswers) {
    auto owner = user();
    auto id = agent(owner);
    auto quest = make_.quest(owner, {.title = "Fix the login", .agent = id});
    auto session = make_.session(id, {.role = "task", .quest = quest});
    exec("UPDATE agent_sessions SET title = 'session title' WHERE id = $1", session);
    auto plain = make_.session(id, {.role = "review"});
    exec("UPDATE agent_sessions SET title = 'review of it' WHERE id = $1", plain);
    auto fresh = make_.device(owner), silent = make_.device(owner);
    exec("UPDATE world_runners SET last_seen_at = NOW() - INTERVAL '10 seconds' WHERE id = $1", fresh);
    exec("UPDATE world_runners SET last_seen_at = NOW() - INTERVAL '80 seconds' WHERE id = $1", silent);

    auto queued = [&](const Uuid& s, std::optional<Uuid> device, std::string kind = "task") {
        auto run = make_.run(s, id, {.kind = kind, .status = "queued", .quest = quest});
        exec("UPDATE session_runs SET waiting_for = 'disk', runner_id = $2 WHERE id = $1", run, device);
        return run;
    };
    auto on_fresh = queued(session, fresh);
    auto on_silent = queued(session, silent);
    auto nowhere = queued(plain, std::nullopt, "review");
    exec("UPDATE session_runs SET task_id = NULL WHERE id = $1", nowhere);
    auto running = make_.run(session, id, {.kind = "followup", .status = "running", .quest = quest});
    make_.run(session, id, {.kind = "turn", .status = "queued"});
    make_.run(session, id, {.kind = "task", .status = "completed", .quest = quest});

    auto jobs = read(id).jobs;
    ASSERT_EQ(jobs.size(), 4u) << jobs.dump();
    std::map<std::string, Json> by_run;
    for (const auto& job : jobs) by_run[job["run_id"].get<std::string>()] = job;
    EXPECT_EQ(by_run[core::to_string(on_fresh)]["waiting"], "disk");
    EXPECT_TRUE(by_run[core::to_string(on_silent)]["waiting"].is_null());
    EXPECT_EQ(by_run[core::to_string(nowhere)]["waiting"], "disk");
    EXPECT_TRUE(by_run[core::to_string(running)]["waiting"].is_null());
    EXPECT_EQ(by_run[core::to_string(on_fresh)]["title"], "Fix the login") << "the quest's title wins";
    EXPECT_EQ(by_run[core::to_string(nowhere)]["title"], "review of it");
    EXPECT_TRUE(by_run[core::to_string(nowhere)]["task_id"].is_null());
    EXPECT_EQ(jobs[0]["run_id"], core::to_string(on_fresh)) << "oldest first";
    std::vector<std::string> keys;
    for (const auto& [key, value] : jobs[0].items()) keys.push_back(key);
    EXPECT_EQ(keys.size(), 9u);
}

TEST_F(Agents, MainAgentsOfMembershipsAndDeviceNamesAreRead) {
    auto owner = user();
    auto org = make_.org();
    make_.member(org, owner, "member");
    auto id = agent_in(org, "main-" + core::to_string(core::new_uuid()).substr(0, 8), "Main", owner);
    auto device = make_.device(owner);
    exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", id, device);
    EXPECT_FALSE(read(id).is_main);
    exec("UPDATE org_members SET main_agent_id = $3 WHERE org_id = $1 AND user_id = $2", org, owner, id);
    auto agent = read(id);
    EXPECT_TRUE(agent.is_main) << "a membership alone makes a main agent";
    EXPECT_EQ(agent.runner_id, device);
    EXPECT_EQ(agent.runner_name, "mac");
}

TEST(AgentPowers, OnlyAnExactRevokedNameTakesAPowerAway) {
    WorldAgent agent;
    agent.revoked_powers = {"govern", " oversee"};
    EXPECT_FALSE(agent.has_power("govern"));
    EXPECT_TRUE(agent.has_power("manage_agents"));
    EXPECT_TRUE(agent.has_power("Govern"));
    EXPECT_TRUE(agent.has_power("oversee"));
}

TEST_F(Agents, FindingByReferencePrefersHandlesThenNamesThenFormerHandlesThenPeople) {
    auto org = make_.org();
    auto tag = core::to_string(core::new_uuid()).substr(0, 6);
    auto scout = "scout" + tag, ranger = "ranger" + tag;
    agent_in(org, scout, "Scout");
    EXPECT_EQ(found_slug("  @@SCOUT" + tag + " ", org), scout);

    // A named Ranger, B handled ranger: the handle wins.
    agent_in(org, "a-" + tag, ranger);
    agent_in(org, ranger, "B");
    EXPECT_EQ(found_slug(ranger, org), ranger);

    // A former handle finds its agent until another agent holds that word as handle or name.
    auto moved = agent_in(org, "old" + tag, "Mover");
    exec("INSERT INTO agent_slug_aliases (slug, agent_id) VALUES ($1, $2)", "former" + tag, moved);
    exec("UPDATE agent_profiles SET slug = $2 WHERE id = $1", moved, "new" + tag);
    EXPECT_EQ(found_slug("former" + tag, org), "new" + tag);
    agent_in(org, "x-" + tag, "former" + tag);
    EXPECT_EQ(found_slug("former" + tag, org), "x-" + tag);

    EXPECT_FALSE(found_slug("nobody" + tag, org));
    EXPECT_FALSE(found_slug("scout" + tag, make_.org())) << "another organisation";
    EXPECT_EQ(found_slug("SCOUT" + tag, std::nullopt), scout) << "every organisation";
}

TEST_F(Agents, APersonsNameStandsForTheirMainAgentWhenItIsUnambiguous) {
    auto org = make_.org(), other = make_.org();
    auto tag = core::to_string(core::new_uuid()).substr(0, 6);
    auto sam = user("Sam " + tag), sam2 = user("sam " + tag), kim = user("Kim " + tag);
    auto main_of = [&](const Uuid& o, const Uuid& person, const std::string& slug) {
        make_.member(o, person, "member");
        auto id = agent_in(o, slug + tag, slug, person);
        exec("UPDATE org_members SET main_agent_id = $3 WHERE org_id = $1 AND user_id = $2", o, person, id);
    };
    main_of(org, kim, "kims");
    main_of(org, sam, "sams");
    EXPECT_EQ(found_slug("kim " + tag, org), "kims" + tag);
    EXPECT_EQ(found_slug("SAM " + tag, org), "sams" + tag);
    main_of(other, kim, "kims-other");
    EXPECT_FALSE(found_slug("Kim " + tag, std::nullopt)) << "main agents in two organisations";
    main_of(org, sam2, "sams-twin");
    EXPECT_FALSE(found_slug("Sam " + tag, org)) << "two members share the name";
}

TEST_F(Agents, MainAgentLookupsUseTheMembershipAndThePersonsOwnOnlyAsTheirRulesSay) {
    auto org = make_.org();
    auto person = user();
    auto own = agent_in(org, "own-" + core::to_string(core::new_uuid()).substr(0, 8), "Own", person);
    exec("UPDATE users SET main_agent_id = $2 WHERE id = $1", person, own);

    EXPECT_FALSE(ok(main_agent_in(db_, person, org))) << "not a member";
    make_.member(org, person, "member");
    EXPECT_EQ(ok(main_agent_in(db_, person, org)), own) << "the person's own, in this organisation";

    // No active organisation: the person's own main agent.
    auto mine = ok(main_agent_for_in(db_, person));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->id, own);
    // An active organisation whose membership names none: nothing, despite the person's own.
    exec("UPDATE users SET active_org_id = $2 WHERE id = $1", person, org);
    EXPECT_FALSE(ok(main_agent_for_in(db_, person)));
    auto chosen = agent_in(org, "chosen-" + core::to_string(core::new_uuid()).substr(0, 8), "Chosen", person);
    exec("UPDATE org_members SET main_agent_id = $3 WHERE org_id = $1 AND user_id = $2", org, person, chosen);
    EXPECT_EQ(ok(main_agent_for_in(db_, person))->id, chosen);
    EXPECT_EQ(ok(main_agent_in(db_, person, org)), chosen);
}

TEST_F(Agents, ListingsOwnedAndHiddenAgents) {
    auto org = make_.org();
    auto me = user(), someone = user();
    auto tag = core::to_string(core::new_uuid()).substr(0, 6);
    auto mine = agent_in(org, "mine" + tag, "Mine", me);
    auto theirs = agent_in(org, "theirs" + tag, "Theirs", someone);
    auto shared = agent_in(org, "shared" + tag, "Shared", someone, "public");
    auto nobodys = agent_in(org, "nobodys" + tag, "Nobody's");
    exec("UPDATE agent_profiles SET archived_at = NOW() WHERE id = $1", theirs);

    auto listed = ok(list_agents_in(db_, org));
    std::vector<Uuid> ids;
    for (const auto& a : listed) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<Uuid>{mine, theirs, shared, nobodys})) << "oldest first, archived included";
    EXPECT_TRUE(ok(list_agents_in(db_, std::nullopt)).empty());
    EXPECT_TRUE(ok(get_agent_in(db_, theirs))) << "archived agents are found";

    EXPECT_EQ(ok(owned_agent_ids_in(db_, me)), (std::set<Uuid>{mine}));

    auto hidden = ok(hidden_agents_in(db_, orgs::Viewer{me, org, orgs::OrgRole::member, Role::write, false}));
    EXPECT_EQ(std::set<Uuid>(hidden.begin(), hidden.end()), (std::set<Uuid>{theirs, nobodys}));
    EXPECT_TRUE(ok(hidden_agents_in(db_, orgs::Viewer{me, org, orgs::OrgRole::owner, Role::admin, false})).empty());
    EXPECT_TRUE(ok(hidden_agents_in(db_, orgs::Viewer::without_org(me, false))).empty());
}

TEST(AgentVisibility, EachListingKeepsItsOwnRule) {
    const Uuid org = core::new_uuid(), me = core::new_uuid(), someone = core::new_uuid();
    auto viewer = [&](Role role) { return orgs::Viewer{me, org, orgs::OrgRole::member, role, false}; };
    auto agent = [&](std::optional<Uuid> owner, std::string visibility, std::optional<Uuid> in = std::nullopt) {
        return WorldAgent{.id = core::new_uuid(), .owner_user_id = owner, .visibility = std::move(visibility),
                          .org_id = in ? in : org};
    };
    struct Case {
        const char* what;
        Role role;
        WorldAgent agent;
        bool listed, room, briefs;
    };
    const Case cases[] = {
        {"reader, someone's public", Role::read, agent(someone, "public"), true, false, false},
        {"reader, own", Role::read, agent(me, "private"), true, false, false},
        {"writer, someone's public", Role::write, agent(someone, "public"), true, true, false},
        {"writer, someone's private", Role::write, agent(someone, "private"), false, false, false},
        {"writer, own private", Role::write, agent(me, "private"), true, true, true},
        {"writer, ownerless private", Role::write, agent(std::nullopt, "private"), false, false, false},
        {"admin, someone's private", Role::admin, agent(someone, "private"), true, true, true},
        {"admin, other organisation", Role::admin, agent(someone, "public", core::new_uuid()), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listed_for(viewer(c.role), c.agent), c.listed);
        EXPECT_EQ(room_listed_for(viewer(c.role), c.agent), c.room);
        EXPECT_EQ(briefs_listed_for(viewer(c.role), c.agent), c.briefs);
    }
    auto lost = viewer(Role::admin);
    lost.org_id.reset();
    EXPECT_FALSE(listed_for(lost, agent(me, "public")));

    auto caller = agent(std::nullopt, "private");
    EXPECT_FALSE(consultable_by(caller, caller));
    EXPECT_TRUE(consultable_by(caller, agent(std::nullopt, "private"))) << "two absent owners are the same";
    EXPECT_FALSE(consultable_by(caller, agent(someone, "private")));
    EXPECT_TRUE(consultable_by(caller, agent(someone, "public")));

    auto a = agent(me, "public"), b = agent(me, "public");
    a.slug = "scout";
    b.name = "Scout";
    std::vector<WorldAgent> visible = {b, a};
    EXPECT_EQ(pick_by_reference(visible, "SCOUT"), &visible[0]) << "list order decides";
    EXPECT_EQ(pick_by_reference(visible, core::to_string(a.id)), &visible[1]);
    EXPECT_EQ(pick_by_reference(visible, "scouts"), nullptr);
}

}  // namespace
}  // namespace nubo::agents
