// The agent routes through the router as the server mounts it: creating (handles, defaults,
// refusals), the partial update and its refusals, deleting and forking, the tool-server and skill
// catalogue (masking, sealing, who may attach), context, usage and subscriptions.
#include "api/tests/support/auth_support.hpp"
#include "core/env.hpp"
#include "core/tests/support/env.hpp"
#include "shared/src/environment/sealing.hpp"
#include "shared/tests/support/secrets_keys.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace nubo;
using nlohmann::json;
using nubo::testing::ScopedEnv;
using nubo::testing::TestWorld;

namespace {

class AgentRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Tool-server secrets are sealed at rest with the server's key.
        ::setenv("WORLD_SECRETS_KEY", nubo::testing::kCurrentSecretsKey, 1);
        environment::initialize();
        world_ = new TestWorld();
        auto& make = world_->make;
        acme_ = make.org();
        owner_ = make.person({.name = "Olga", .email = "olga@acme.test"});
        make.member(acme_, owner_, "member");
        member_ = make.person({.name = "Mia", .email = "mia@acme.test"});
        make.member(acme_, member_, "member");
        admin_ = make.person({.name = "Ada", .email = "ada@acme.test"});
        make.member(acme_, admin_, "admin");
    }
    static void TearDownTestSuite() { delete world_; }

    template <class T, class... A>
    static T value(const std::string& sql, const A&... args) { return world_->value<T>(sql, args...); }
    template <class... A>
    static void exec(const std::string& sql, const A&... args) {
        auto r = world_->conn.exec(sql, args...);
        ASSERT_TRUE(r) << sql << ": " << r.error().what();
    }

    struct Answer {
        int status;
        json body;
    };
    static Answer call(const Uuid& user, std::string method, const std::string& path,
                       std::optional<json> body = std::nullopt) {
        std::vector<std::pair<std::string, std::string>> headers = {{"cookie", nubo::testing::session_cookie(user)}};
        if (body) headers.emplace_back("content-type", "application/json");
        auto sent = nubo::testing::send(world_->router, method, "/api/world" + path, headers, body ? body->dump() : "");
        return {sent.status, json::parse(sent.body, nullptr, false)};
    }
    static std::string of(const Uuid& id) { return core::to_string(id); }
    static Uuid agent(const Uuid& owner, const std::string& visibility = "private") {
        return world_->make.agent({.owner = owner, .org = acme_, .visibility = visibility});
    }
    static std::int64_t events(const std::string& type, const Uuid& agent) {
        return value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = $1 AND agent_id = $2", type, agent);
    }

    ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    static inline TestWorld* world_ = nullptr;
    static inline Uuid acme_, owner_, member_, admin_;
};

TEST_F(AgentRoutes, CreatingFindsAFreeHandleAndAnnouncesTheAgent) {
    auto first = call(owner_, "POST", "/agents", json{{"name", "Hello World!"}});
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(first.body["slug"], "hello-world");
    EXPECT_EQ(first.body["pending_switch"], nullptr);
    EXPECT_EQ(first.body["cost_usd"], 0);
    auto id = *core::parse_uuid(first.body["id"].get<std::string>());
    EXPECT_EQ(events("agent.created", id), 1);
    EXPECT_EQ(value<std::string>("SELECT payload->>'slug' FROM world_events WHERE type = 'agent.created' AND agent_id = $1", id),
              "hello-world");
    EXPECT_EQ(call(owner_, "POST", "/agents", json{{"name", "hello world"}}).body["slug"], "hello-world-2");
    EXPECT_EQ(call(owner_, "POST", "/agents", json{{"name", "Hello, World"}}).body["slug"], "hello-world-3");
}

TEST_F(AgentRoutes, CreatingChecksTheBackEndAndFillsItsModel) {
    struct Case {
        json body;
        int status;
        std::string model;
    };
    const Case cases[] = {
        {{{"name", "x"}, {"cli", "Claude"}}, 400, ""},
        {{{"name", "   "}}, 400, ""},
        {{{"name", "x"}, {"visibility", "Public"}}, 400, ""},
        {{{"name", "x"}, {"model", "--yolo"}}, 400, ""},
        {{{"name", "x"}, {"cli", "omp"}}, 201, "fal/kimi-k3"},
        {{{"name", "x"}, {"cli", "codex"}}, 201, "gpt-5.4"},
        {{{"name", "x"}, {"cli", "cursor"}}, 201, "sonnet"},
    };
    for (const auto& c : cases) {
        auto got = call(owner_, "POST", "/agents", c.body);
        EXPECT_EQ(got.status, c.status) << c.body;
        if (c.status == 201) {
            EXPECT_EQ(got.body["model"], c.model) << c.body;
        }
    }
    ScopedEnv off("WORLD_ENABLE_OPENCODE", std::nullopt);
    auto refused = call(owner_, "POST", "/agents", json{{"name", "x"}, {"cli", "opencode"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["error"], "opencode_disabled");
}

TEST_F(AgentRoutes, UpdateRefusalsNameTheirCode) {
    auto id = agent(owner_);
    struct Case {
        json body;
        int status;
        std::string error;
        std::string message;
    };
    const Case cases[] = {
        {{{"handle", "every-one"}}, 409, "handle_taken", "@every-one is taken"},
        {{{"handle", "Two--Dashes"}}, 400, "invalid_handle", "Handles use lowercase letters, digits and dashes"},
        {{{"delete_after_days", 0}}, 400, "invalid_request", "Auto delete must be between 1 and 3650 days, or off"},
        {{{"delete_after_days", 30.0}}, 400, "invalid_request", "Auto delete must be between 1 and 3650 days, or off"},
        {{{"cli", " codex"}}, 400, "invalid_update", "invalid_update"},
        {{{"daily_budget_usd", 100000.01}}, 400, "invalid_update", "invalid_update"},
        {{{"reviewer", 5}}, 400, "invalid_reviewer", "invalid_reviewer"},
        {{{"asking", "sometimes"}}, 400, "invalid_asking", "asking must be off, ask_agent or crew"},
    };
    for (const auto& c : cases) {
        auto got = call(owner_, "PATCH", "/agents/" + of(id), c.body);
        EXPECT_EQ(got.status, c.status) << c.body;
        EXPECT_EQ(got.body["error"], c.error) << c.body;
        EXPECT_EQ(got.body["message"], c.message) << c.body;
    }
}

TEST_F(AgentRoutes, UpdateWritesAndAnnouncesOnce) {
    auto id = agent(owner_);
    auto empty = call(owner_, "PATCH", "/agents/" + of(id), json::object());
    ASSERT_EQ(empty.status, 200) << empty.body;
    EXPECT_EQ(events("agent.updated", id), 1);

    auto changed = call(owner_, "PATCH", "/agents/" + of(id),
                        json{{"approval_mode", " auto "}, {"asking", "Ask-Agent"}, {"handle", "Renamed-One"}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.body["asking"], "ask_agent");
    EXPECT_EQ(changed.body["slug"], "renamed-one");
    EXPECT_EQ(value<std::string>("SELECT payload->>'previous_handle' FROM world_events WHERE type = 'agent.updated'"
                                 " AND agent_id = $1 ORDER BY seq DESC LIMIT 1",
                                 id),
              value<std::string>("SELECT slug FROM agent_slug_aliases WHERE agent_id = $1", id));

    // Archiving a second time without new days changes nothing.
    ASSERT_EQ(call(owner_, "PATCH", "/agents/" + of(id), json{{"archived", true}, {"delete_after_days", 30}}).status, 200);
    EXPECT_TRUE(value<bool>("SELECT archive_delete_at > NOW() + interval '29 days' FROM agent_profiles WHERE id = $1", id));
    ASSERT_EQ(call(owner_, "PATCH", "/agents/" + of(id), json{{"archived", true}}).status, 200);
    EXPECT_EQ(events("agent.archived", id), 1);
    auto resumed = call(owner_, "PATCH", "/agents/" + of(id), json{{"paused", false}});
    EXPECT_EQ(resumed.status, 409);
    EXPECT_EQ(resumed.body["error"], "archived");
}

TEST_F(AgentRoutes, OwnerCannotLiftAPauseOfTheOrganisation) {
    auto id = agent(owner_);
    exec("UPDATE agent_profiles SET paused_reason = 'Organization suspended' WHERE id = $1", id);
    auto got = call(owner_, "PATCH", "/agents/" + of(id), json{{"paused", false}});
    EXPECT_EQ(got.status, 409);
    EXPECT_EQ(got.body["error"], "paused_locked");
    EXPECT_EQ(value<std::string>("SELECT paused_reason FROM agent_profiles WHERE id = $1", id), "Organization suspended");
    exec("UPDATE agent_profiles SET paused_reason = 'Paused by Olga' WHERE id = $1", id);
    EXPECT_EQ(call(owner_, "PATCH", "/agents/" + of(id), json{{"paused", false}}).status, 200);
    EXPECT_FALSE(value<std::optional<std::string>>("SELECT paused_reason FROM agent_profiles WHERE id = $1", id));
}

TEST_F(AgentRoutes, BackEndSwitchOfABusyAgentWaits) {
    auto id = agent(owner_);
    auto device = world_->make.device(owner_);
    exec("UPDATE agent_profiles SET runner_id = $2, cli = 'codex' WHERE id = $1", id, device);
    auto session = world_->make.session(id);
    world_->make.run(session, id, {.kind = "turn", .status = "queued"});
    auto got = call(owner_, "PATCH", "/agents/" + of(id), json{{"cli", "claude"}, {"model", "opus"}});
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.body["pending_switch"], (json{{"cli", "claude"}, {"model", "opus"}}));
    EXPECT_EQ(got.body["cli"], "codex");
    EXPECT_EQ(value<std::string>("SELECT pending_move->>'cli' FROM agent_profiles WHERE id = $1", id), "claude");
}

TEST_F(AgentRoutes, DeletingRefusesAMainAgentAndFreesQuests) {
    auto main = agent(owner_);
    exec("UPDATE users SET main_agent_id = $2 WHERE id = $1", owner_, main);
    EXPECT_EQ(call(owner_, "DELETE", "/agents/" + of(main)).status, 409);
    exec("UPDATE users SET main_agent_id = NULL WHERE id = $1", owner_);

    auto id = agent(owner_);
    auto quest = world_->make.quest(owner_, {.agent = id});
    EXPECT_EQ(call(owner_, "DELETE", "/agents/" + of(id)).status, 204);
    EXPECT_FALSE(value<std::optional<Uuid>>("SELECT assigned_agent_id FROM agent_tasks WHERE id = $1", quest));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'agent.removed' AND payload->>'agent_id' = $1",
                                  of(id)),
              1);
}

TEST_F(AgentRoutes, ForkIsPrivateAndNamedAfterItsSource) {
    auto source = world_->make.agent({.owner = owner_, .org = acme_, .visibility = "public", .name = "Scout"});
    auto got = call(member_, "POST", "/agents/" + of(source) + "/fork");
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.body["name"], "Scout Jr");
    EXPECT_EQ(got.body["slug"], "scout-jr");
    EXPECT_EQ(got.body["visibility"], "private");
    EXPECT_EQ(got.body["owner_user_id"], of(member_));
    EXPECT_FALSE(got.body.contains("pending_switch"));
    auto fork = *core::parse_uuid(got.body["id"].get<std::string>());
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_sessions WHERE agent_id = $1 AND role = 'main'", fork), 1);
    // Someone else's private agent is not the member's to see.
    EXPECT_EQ(call(member_, "POST", "/agents/" + of(agent(owner_)) + "/fork").status, 404);
}

TEST_F(AgentRoutes, ToolServersAreMaskedSealedAndAttachedWithCare) {
    const json keyed = {{"command", "srv"}, {"env", {{"API_TOKEN", "sk-literal-value-123456"}}},
                        {"args", json::array({"--token=abcdef"})}};
    EXPECT_EQ(call(member_, "POST", "/mcp-servers", json{{"name", "m1"}, {"definition", keyed}}).status, 403);
    const json refs = {{"command", "srv"}, {"env", {{"X", "${secret:X}"}}}};
    EXPECT_EQ(call(admin_, "POST", "/mcp-servers", json{{"name", "r0"}, {"definition", refs}}).status, 400);
    EXPECT_EQ(call(admin_, "POST", "/mcp-servers", json{{"name", " world "}, {"definition", keyed}}).status, 400);
    EXPECT_EQ(call(admin_, "POST", "/mcp-servers",
                   json{{"name", "x"}, {"definition", {{"command", "a"}, {"url", "https://a.test"}}}})
                  .status,
              400);
    // An agent of another organisation is not the admin's to link.
    auto elsewhere = world_->make.agent({.owner = owner_, .org = world_->make.org()});
    EXPECT_EQ(call(admin_, "POST", "/mcp-servers", json{{"name", "k0"}, {"definition", keyed}, {"agent_id", of(elsewhere)}})
                  .status,
              404);

    auto installed = call(admin_, "POST", "/mcp-servers", json{{"name", "keyed"}, {"definition", keyed}});
    ASSERT_EQ(installed.status, 201) << installed.body;
    EXPECT_EQ(installed.body["definition"]["env"]["API_TOKEN"], "***");
    EXPECT_EQ(installed.body["definition"]["args"][0], "--token=***");
    auto stored = value<std::string>("SELECT definition::text FROM world_mcp_servers WHERE name = 'keyed'");
    EXPECT_EQ(stored.find("sk-literal"), std::string::npos);
    EXPECT_EQ(stored.find("abcdef"), std::string::npos);
    auto listed = call(member_, "GET", "/mcp-servers");
    ASSERT_EQ(listed.status, 200);
    for (const auto& entry : listed.body)
        if (entry["name"] == "keyed") {
            EXPECT_EQ(entry["definition"]["env"]["API_TOKEN"], "***");
        }

    auto server = installed.body["id"].get<std::string>();
    auto own = agent(member_);
    EXPECT_EQ(call(member_, "POST", "/agents/" + of(own) + "/mcp-servers/" + server).status, 403);
    EXPECT_EQ(call(member_, "POST", "/agents/" + of(own) + "/mcp-servers/" + of(core::new_uuid())).status, 403);
    EXPECT_EQ(call(admin_, "POST", "/agents/" + of(own) + "/mcp-servers/" + server).status, 204);
    EXPECT_EQ(call(admin_, "POST", "/agents/" + of(own) + "/mcp-servers/" + server).status, 204);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_mcp_servers WHERE agent_id = $1", own), 1);
    auto kit = call(member_, "GET", "/agents/" + of(own) + "/kit");
    ASSERT_EQ(kit.status, 200);
    EXPECT_EQ(kit.body["mcp_servers"][0]["definition"]["env"]["API_TOKEN"], "***");

    // The admin's own entry naming keys by reference reaches only the admin's agents.
    auto admins = agent(admin_);
    exec("INSERT INTO world_environment (owner_user_id, name, ciphertext, nonce) VALUES ($1, 'X', '\\x00', "
         "'\\x000000000000000000000000')",
         admin_);
    exec("INSERT INTO world_environment_agents (owner_user_id, name, agent_id) VALUES ($1, 'X', $2)", admin_, admins);
    auto referring = call(admin_, "POST", "/mcp-servers", json{{"name", "refs"}, {"definition", refs}, {"agent_id", of(admins)}});
    ASSERT_EQ(referring.status, 201) << referring.body;
    EXPECT_EQ(call(admin_, "POST", "/agents/" + of(own) + "/mcp-servers/" + referring.body["id"].get<std::string>()).status,
              403);
}

TEST_F(AgentRoutes, SkillsInstallFromTextOrThePublicWeb) {
    auto parsed = call(admin_, "POST", "/skills",
                       json{{"body", "---\nname: \"deploy\"\ndescription: ships it\n---\nRun the deploy.\n"}});
    ASSERT_EQ(parsed.status, 201) << parsed.body;
    EXPECT_EQ(parsed.body["name"], "deploy");
    EXPECT_EQ(parsed.body["description"], "ships it");
    EXPECT_EQ(call(admin_, "POST", "/skills", json{{"name", "x"}}).status, 400);
    EXPECT_EQ(call(admin_, "POST", "/skills", json{{"name", "x"}, {"body", "---\nname: y\n---\n"}}).status, 400);

    ScopedEnv closed("WORLD_FEEDS_ALLOW_PRIVATE", std::nullopt);
    auto before = value<std::int64_t>("SELECT count(*) FROM world_skills");
    EXPECT_EQ(call(admin_, "POST", "/skills", json{{"name", "local"}, {"source_url", "http://127.0.0.1:9/SKILL.md"}}).status,
              502);
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_skills"), before);

    auto notes = call(admin_, "POST", "/skills", json{{"name", "olga-notes"}, {"body", "notes"}});
    ASSERT_EQ(notes.status, 201);
    auto own = agent(member_);
    EXPECT_EQ(call(admin_, "POST", "/agents/" + of(own) + "/skills/" + notes.body["id"].get<std::string>()).status, 403);
    EXPECT_EQ(call(member_, "POST", "/agents/" + of(own) + "/skills/" + parsed.body["id"].get<std::string>()).status, 403);
    EXPECT_EQ(call(admin_, "POST", "/agents/" + of(own) + "/skills/" + parsed.body["id"].get<std::string>()).status, 204);
}

TEST_F(AgentRoutes, ContextSettingsAndRequests) {
    auto id = agent(owner_);
    auto session = world_->make.session(id);
    exec("UPDATE agent_sessions SET cli_session_id = 'thread-1' WHERE id = $1", session);
    auto path = "/agents/" + of(id) + "/context";
    auto low = call(owner_, "PATCH", path, json{{"auto_context_tokens", 9999}});
    EXPECT_EQ(low.status, 400);
    EXPECT_EQ(low.body["error"], "auto_context_tokens must be a whole number of at least 10000, or null to turn it off.");
    EXPECT_EQ(call(owner_, "PATCH", path, json{{"auto_context_tokens", 20000.0}}).status, 400);
    EXPECT_EQ(call(admin_, "PATCH", path, json{{"auto_context_tokens", 20000}}).status, 403);
    auto set = call(owner_, "PATCH", path, json{{"auto_context_tokens", 20000}});
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.body["auto_context_tokens"], 20000);
    EXPECT_EQ(call(owner_, "PATCH", path, json{{"auto_context_tokens", 20000}}).status, 200);
    EXPECT_EQ(events("agent.context", id), 1);

    auto reset = call(owner_, "POST", path + "/reset");
    EXPECT_EQ(reset.status, 202);
    auto compact = call(owner_, "POST", path + "/compact");
    EXPECT_EQ(compact.status, 200) << compact.body;
    EXPECT_EQ(compact.body, (json{{"queued", false}, {"pending", true}}));
    EXPECT_EQ(call(admin_, "POST", path + "/compact").status, 403);
    EXPECT_EQ(call(owner_, "GET", path).body["pending"], "reset");
}

TEST_F(AgentRoutes, UsageAndSubscriptions) {
    auto id = agent(owner_);
    auto usage = call(owner_, "GET", "/agents/" + of(id) + "/usage?days=-5");
    ASSERT_EQ(usage.status, 200);
    EXPECT_EQ(usage.body["days"], 1);
    EXPECT_EQ(usage.body["total"]["bucket"], "Last 1 days");
    EXPECT_EQ(call(owner_, "GET", "/agents/" + of(id) + "/usage?days=365").body["days"], 90);

    auto path = "/agents/" + of(id) + "/subscriptions";
    auto set = call(owner_, "PUT", path, json{{"event_types", {" Message.Created ", "message.created", "task."}}});
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.body, (json{"message.created", "task."}));
    for (const char* bad : {".task", "task..done", "task-done"})
        EXPECT_EQ(call(owner_, "PUT", path, json{{"event_types", {bad}}}).status, 400) << bad;
    json many = json::array();
    for (int i = 0; i < 33; ++i) many.push_back("type_" + std::to_string(i));
    EXPECT_EQ(call(owner_, "PUT", path, json{{"event_types", many}}).status, 400);
    many.erase(many.end() - 1);
    EXPECT_EQ(call(owner_, "PUT", path, json{{"event_types", many}}).body.size(), 32u);
    EXPECT_EQ(call(owner_, "GET", path).body.size(), 32u);
}

}  // namespace
