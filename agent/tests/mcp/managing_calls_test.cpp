// The tools that manage the roster, kit and keys against a real database: agents created, removed,
// changed and moved, powers, skills, tool servers, rules and keys, and what refusals leave unwritten.
#include "agent/src/world/mcp/calls.hpp"

#include "core/tests/support/run.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/powers/powers.hpp"
#include "shared/src/runners/moves.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::mcp {
namespace {

struct Answer {
    bool ok;
    std::string text;
};

class ManagingCalls : public testing::OwnedAgentTest {
protected:
    Answer call(std::string name, json arguments) {
        auto found = testing::run_task(store_.transact(agents::get_agent_in, agent_));
        EXPECT_TRUE(found && *found);
        Server s;
        s.agent = **found;
        s.store = store_;
        auto r = testing::run_task(s.call(std::move(name), std::move(arguments)));
        return r ? Answer{true, *r} : Answer{false, r.error().outermost()};
    }
    void refused(std::string name, json arguments, std::string_view text) {
        auto a = call(name, std::move(arguments));
        EXPECT_FALSE(a.ok) << name << " " << a.text;
        EXPECT_EQ(a.text, text) << name;
    }
    std::int64_t agents() { return count("SELECT COUNT(*) FROM agent_profiles"); }
    std::string profile(const Uuid& id) {
        return text("SELECT slug || ' ' || cli || ' ' || model || ' ' || COALESCE(pending_move::text, '-') "
                    "FROM agent_profiles WHERE id = $1",
                    id);
    }
    // A device of the owner with the back-ends marked installed.
    Uuid device(std::string_view name) {
        auto id = make_.device(owner_);
        exec("UPDATE world_runners SET name = $2, capabilities = '{\"backends\": {\"codex\": true, \"claude\": true}}' "
             "WHERE id = $1",
             id, std::string(name));
        return id;
    }
};

TEST_F(ManagingCalls, CreatedAgentsGetFreeHandlesAndDefaultModels) {
    EXPECT_EQ(call("create_agent", {{"name", "Ada"}, {"persona", "p"}}).text, "Ada (ada) has moved into the world.");
    EXPECT_EQ(call("create_agent", {{"name", " Ada "}}).text, "Ada (ada-2) has moved into the world.");
    for (auto [cli, model] : {std::pair{"codex", "gpt-5.4"}, {"omp", "fal/kimi-k3"}, {"cursor", "sonnet"}}) {
        auto name = std::string("Bo ") + cli;
        ASSERT_TRUE(call("create_agent", {{"name", name}, {"cli", cli}}).ok) << cli;
        EXPECT_EQ(text("SELECT model FROM agent_profiles WHERE name = $1", name), model) << cli;
    }
    EXPECT_EQ(text("SELECT avatar_emoji || visibility || role FROM agent_profiles WHERE slug = 'ada'"),
              "\U0001F98Aprivateworker");
    EXPECT_EQ(count("SELECT COUNT(*) FROM world_events WHERE type = 'agent.created' AND payload->>'created_by' = 'Ada'"),
              5);

    // What would reach a back-end's command line is refused before anything is written.
    auto before = agents();
    refused("create_agent", {{"name", "Cy"}, {"cli", "bash"}}, "cli must be claude, codex, cursor or omp");
    refused("create_agent", {{"name", "Cy"}, {"model", "--yolo"}}, "that model name is not valid");
    refused("create_agent", {{"name", "Cy"}, {"visibility", "team"}}, "visibility must be private or public");
    refused("create_agent", {{"name", " "}}, "name is required");
    EXPECT_EQ(agents(), before);
}

TEST_F(ManagingCalls, RemovalSparesTheCallerAndMainAgents) {
    auto main = make_.agent({.owner = owner_, .name = "Mo"});
    exec("UPDATE users SET main_agent_id = $2 WHERE id = $1", owner_, main);
    auto other = make_.agent({.owner = make_.person(), .visibility = "public", .name = "Zed"});
    auto bo = make_.agent({.owner = owner_, .name = "Bo"});
    refused("remove_agent", {{"agent", "Ada"}}, "you cannot remove yourself");
    refused("remove_agent", {{"agent", "Mo"}}, "Mo is someone's main agent; they have to make another agent main first");
    refused("remove_agent", {{"agent", "Zed"}}, "you can only manage your own agents");
    EXPECT_EQ(call("remove_agent", {{"agent", "Bo"}}).text, "Removed Bo from the world.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_profiles WHERE id IN ($1, $2, $3)", main, other, bo), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM world_events WHERE type = 'agent.removed' AND agent_id IS NULL "
                    "AND payload->>'agent_id' = $1::text AND payload->>'by' = 'Ada'",
                    bo),
              1);
}

TEST_F(ManagingCalls, PowersGrantedAndRevoked) {
    make_.agent({.owner = owner_, .name = "Bo"});
    EXPECT_EQ(call("set_powers", {{"agent", "Bo"}, {"revoke", {" oversee ", "feeds"}}, {"grant", {"feeds"}}}).text,
              "Bo now holds: manage_agents, assign_others, schedules, install, manage_quests, feeds, teams, "
              "worldbuild, govern, manage_powers.");
    EXPECT_EQ(text("SELECT array_to_string(revoked_powers, ',') FROM agent_profiles WHERE name = 'Bo'"), "oversee");
    refused("set_powers", {{"agent", "Bo"}, {"revoke", {" "}}},
            " is not a power; powers are manage_agents, assign_others, schedules, install, oversee, manage_quests, "
            "feeds, teams, worldbuild, govern, manage_powers");
    json all = json::array();
    for (auto p : powers::kPowers) all.push_back(p);
    EXPECT_EQ(call("set_powers", {{"agent", "Bo"}, {"revoke", all}}).text, "Bo now holds: no powers.");

    exec("UPDATE agent_profiles SET revoked_powers = ARRAY['teams'] WHERE id = $1", agent_);
    refused("set_powers", {{"agent", "Bo"}, {"grant", {"teams"}}}, "you cannot grant teams because you do not hold it");
    exec("UPDATE agent_profiles SET revoked_powers = ARRAY['manage_powers'] WHERE id = $1", agent_);
    refused("set_powers", {{"agent", "Bo"}, {"grant", {"feeds"}}},
            "you do not have the manage_powers power; the person you work for, or an agent with manage_powers, can "
            "grant it");
}

TEST_F(ManagingCalls, UpdatesChangeTheProfile) {
    auto bo = make_.agent({.owner = owner_, .name = "Bo", .slug = "bo"});
    exec("UPDATE agent_profiles SET look = '{\"hat\": \"red\", \"hair\": \"long\"}', tags = ARRAY['x'] WHERE id = $1",
         bo);
    auto updated = call("update_agent", {{"agent", "Bo"},
                                         {"model", "gpt-5.4"},
                                         {"handle", "bob"},
                                         {"look", {{"hat", nullptr}, {"eyes", "green"}}},
                                         {"tags", json::array()},
                                         {"asking", "ask"}});
    EXPECT_EQ(updated.text, "Bo now runs on codex gpt-5.4; the next turn uses it. They are now @bob (was @bo); the old "
                            "handle keeps working as an alias.");
    EXPECT_EQ(text("SELECT look::text || ' ' || cardinality(tags) || ' ' || asking FROM agent_profiles WHERE id = $1", bo),
              R"({"eyes": "green", "hair": "long"} 0 ask_agent)");
    EXPECT_EQ(count("SELECT COUNT(*) FROM world_events WHERE type = 'agent.updated' AND agent_id = $1 "
                    "AND payload->>'previous_handle' = 'bo' AND payload->'previous'->>'model' = 'm'",
                    bo),
              1);

    // Refusals come before anything is stored, the new handle included.
    for (auto [arguments, refusal] :
         {std::pair{json{{"cli", "bash"}}, "cli must be claude, codex, cursor or omp"},
          {json{{"model", "--yolo"}}, "that model name is not valid"},
          {json{{"model", std::string(201, 'm')}}, "model must be between 1 and 200 characters"},
          {json{{"visibility", "all"}}, "visibility must be private or public"},
          {json{{"handle", "Bad Handle!"}}, "handles use lowercase letters, digits and dashes"}}) {
        arguments["agent"] = "Bo";
        if (!arguments.contains("handle")) arguments["handle"] = "robert";
        refused("update_agent", arguments, refusal);
    }
    EXPECT_EQ(profile(bo), "bob codex gpt-5.4 -");
}

TEST_F(ManagingCalls, MovesBetweenDevicesAndTheCloud) {
    auto mac = device("Studio Mac");
    device("Studio Mac Mini");
    auto bo = make_.agent({.owner = owner_, .name = "Bo"});
    exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", bo, mac);

    refused("move_to_device", {{"agent", "Bo"}, {"device", "CLOUD"}}, std::string(runners::kNoCloud));
    refused("move_to_device", {{"agent", "Bo"}, {"device", "studio"}},
            "studio matches more than one device; use its id from devices");
    refused("move_to_device", {{"agent", "Bo"}, {"device", "pc"}}, "no device called pc; use devices to see them");
    refused("move_to_device", {{"agent", "Bo"}, {"device", "studio mac"}, {"model", "-x"}},
            "that model name is not valid");
    refused("move_to_device", {{"agent", "Bo"}, {"device", "studio mac"}, {"cli", "sh"}},
            "cli must be claude, codex, cursor or omp");
    refused("move_to_device", {{"agent", "Bo"}, {"device", "studio mac"}, {"cli", "cursor"}},
            "Studio Mac does not have the cursor CLI installed; use devices to see what it has");
    auto before = profile(bo);

    EXPECT_EQ(call("move_to_device", {{"agent", "Bo"}, {"device", "Studio Mac"}}).text,
              "Bo already runs on Studio Mac with codex m.");
    EXPECT_EQ(call("move_to_device", {{"agent", "Bo"}, {"device", "studio mac"}, {"model", "gpt-5.4"}}).text,
              "Bo now uses codex gpt-5.4 on Studio Mac; the next turn uses it.");
    EXPECT_EQ(call("move_to_device", {{"agent", "Bo"}, {"device", "studio mac mini"}, {"cli", "claude"}}).text,
              "Bo now runs on Studio Mac Mini with claude gpt-5.4.");
    EXPECT_NE(profile(bo), before);
}

TEST_F(ManagingCalls, AgentsWithAHistoryMoveByHandOff) {
    auto mac = device("Mac");
    auto mini = device("Mini");
    auto bo = make_.agent({.owner = owner_, .name = "Bo"});
    exec("UPDATE agent_profiles SET runner_id = $2 WHERE id IN ($1, $3)", bo, mac, agent_);
    auto session = make_.session(bo, {.status = "completed"});
    exec("UPDATE agent_sessions SET cli_session_id = 'c1' WHERE id = $1", session);
    make_.session(agent_);

    // A busy agent keeps the move for later; an idle one moves at once with its memory.
    auto run = make_.run(session, bo, {.status = "running"});
    EXPECT_EQ(call("move_to_device", {{"agent", "Bo"}, {"device", "mini"}}).text,
              "Bo is busy; they switch to codex m on Mini as soon as their current work finishes.");
    EXPECT_EQ(text("SELECT pending_move->>'by' FROM agent_profiles WHERE id = $1", bo), "Ada");
    exec("UPDATE session_runs SET status = 'completed' WHERE id = $1", run);
    EXPECT_EQ(call("move_to_device", {{"agent", "Bo"}, {"device", "mini"}, {"memory", "all of it"}}).text,
              "Bo now runs on Mini with codex m, carrying the memory over.");
    EXPECT_EQ(text<Uuid>("SELECT runner_id FROM agent_profiles WHERE id = $1", bo), mini);

    refused("move_to_device", {{"agent", "Ada"}, {"device", "mini"}},
            "memory is required when you switch yourself: write everything your next self needs to stay you");
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_profiles WHERE id = $1 AND pending_move IS NULL", agent_), 1);
    EXPECT_EQ(call("move_to_device", {{"agent", "Ada"}, {"device", "mini"}, {"memory", "me"}}).text,
              "You switch to codex m on Mini right after this turn ends. Your next turn starts there with the memory "
              "you wrote.");
}

TEST_F(ManagingCalls, KitIsInstalledForOneAgentAndEquipped) {
    auto bo = make_.agent({.owner = owner_, .name = "Bo"});
    auto org = text<Uuid>("SELECT org_id FROM agent_profiles WHERE id = $1", agent_);
    exec("UPDATE agent_profiles SET org_id = $2 WHERE id = $1", bo, org);
    json gh = {{"command", "gh-mcp"}};
    refused("install_mcp_server", {{"name", "world"}, {"definition", gh}}, "that name is reserved");
    refused("install_mcp_server", {{"name", "gh"}, {"definition", gh}, {"global", true}},
            "agents cannot install something for everyone; an admin adds shared servers and skills in the app");
    refused("install_mcp_server", {{"name", "gh"}}, "definition is required");
    EXPECT_FALSE(call("install_mcp_server", {{"name", "gh"}, {"definition", {{"command", "x"}, {"url", "https://x"}}}}).ok);
    json keyed = {{"command", "gh-mcp"}, {"env", {{"GH_TOKEN", "${secret:GH_TOKEN}"}}}};
    refused("install_mcp_server", {{"name", "gh"}, {"definition", keyed}},
            "choose an agent after granting the environment key in Settings > Keys");
    refused("install_mcp_server", {{"name", "gh"}, {"definition", keyed}, {"agent", "Bo"}},
            "grant GH_TOKEN to Bo in Settings > Keys first");
    refused("install_skill", {{"builtin", "goal-kit"}, {"global", true}},
            "agents cannot install something for everyone; an admin adds shared servers and skills in the app");
    refused("install_skill", {{"builtin", "nope"}}, "no built-in skill named nope");
    refused("install_skill", {{"agent", "Bo"}}, "give a url, a body or a builtin");
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM world_mcp_servers) + (SELECT COUNT(*) FROM world_skills)"), 0);

    EXPECT_EQ(call("install_mcp_server", {{"name", "gh"}, {"definition", gh}}).text, "Installed MCP server gh.");
    EXPECT_EQ(call("install_skill", {{"builtin", "goal-kit"}}).text,
              "Installed skill goal-kit; attach it to an agent to use it.");
    EXPECT_EQ(call("install_skill", {{"body", "Be brief."}, {"name", "brief"}, {"agent", "Bo"}}).text,
              "Installed skill brief for Bo.");
    EXPECT_EQ(text("SELECT scope || ' ' || body FROM world_skills WHERE name = 'brief'"), "agent Be brief.");

    refused("equip", {{"agent", "Bo"}}, "name an mcp_server or a skill");
    refused("equip", {{"agent", "Bo"}, {"skill", "none"}}, "no skill named none; check kit");
    EXPECT_EQ(call("equip", {{"agent", "Bo"}, {"mcp_server", "gh"}, {"skill", "goal-kit"}}).text,
              "Gave MCP server gh and skill goal-kit to Bo. It applies from their next session.");
    EXPECT_EQ(call("kit", json::object()).text, "MCP servers:\n- gh: Bo\nSkills:\n- brief: Bo\n- goal-kit: Bo");
    EXPECT_EQ(call("equip", {{"agent", "Bo"}, {"skill", "goal-kit"}, {"remove", true}}).text,
              "Took skill goal-kit away from Bo. It applies from their next session.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_skills WHERE agent_id = $1", bo), 1);
}

TEST_F(ManagingCalls, RulesAreListedByShortId) {
    exec("DELETE FROM world_rules");
    EXPECT_EQ(call("rules", json::object()).text, "No rules.");
    auto org = text<Uuid>("SELECT org_id FROM agent_profiles WHERE id = $1", agent_);
    exec("INSERT INTO world_rules (id, user_id, body, scope, position) "
         "VALUES ('abc10000-0000-4000-8000-000000000001', $1, ' be kind ', 'talk', 1)",
         owner_);
    exec("INSERT INTO world_rules (id, org_id, body, enabled, position) "
         "VALUES ('abc20000-0000-4000-8000-000000000001', $1, 'ship small', false, 2)",
         org);
    EXPECT_EQ(call("rules", json::object()).text, "- abc10000 [talk]  be kind \n- abc20000 [all, global, off] ship small");
    EXPECT_EQ(call("rules", {{"id", "ABC"}}).text, "abc10000-0000-4000-8000-000000000001 [talk]\nbe kind");
    refused("rules", {{"id", "abd"}}, "no rule with id abd; check rules");
}

TEST_F(ManagingCalls, KeysAreGrantedOnceAndShownByName) {
    auto bo = make_.agent({.owner = owner_, .name = "Bo"});
    exec("INSERT INTO world_environment (owner_user_id, name, ciphertext, nonce) "
         "VALUES ($1, 'GH_TOKEN', '\\x00', '\\x000000000000000000000000')",
         owner_);
    refused("grant_environment_key", {{"agent", "Bo"}, {"key", "NPM_TOKEN"}},
            "no environment key named NPM_TOKEN; your owner adds keys in Settings > Keys");
    for (int n = 0; n < 2; ++n)
        EXPECT_EQ(call("grant_environment_key", {{"agent", "Bo"}, {"key", "GH_TOKEN"}}).text,
                  "Granted GH_TOKEN to Bo. It applies from their next session.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM world_environment_agents WHERE agent_id = $1", bo), 1);
    EXPECT_EQ(call("environment_keys", json::object()).text, "- GH_TOKEN: granted to Bo");
    exec("UPDATE agent_profiles SET revoked_powers = ARRAY['oversee'] WHERE id = $1", agent_);
    EXPECT_EQ(call("environment_keys", json::object()).text, "No environment keys are granted to you.");
    EXPECT_EQ(call("grant_environment_key", {{"agent", "Bo"}, {"key", "GH_TOKEN"}, {"revoke", true}}).text,
              "Took GH_TOKEN away from Bo. It applies from their next session.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM world_environment_agents WHERE agent_id = $1", bo), 0);
}

}  // namespace
}  // namespace nubo::mcp
