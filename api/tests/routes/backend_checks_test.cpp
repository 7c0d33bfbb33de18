// Whether a route may use or switch to a back-end: the server's OpenCode switch, a device's own
// offer, and the objections to a change of back-end or model.
#include "api/src/routes/world/backend_checks.hpp"
#include "api/tests/support/auth_support.hpp"
#include "core/tests/support/run.hpp"
#include "api/src/routes/world/agent_load.hpp"
#include "shared/src/roster/agent_update.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using namespace nubo;
using namespace nubo::routes::world;
using nlohmann::json;
using nubo::testing::run_task;
using nubo::testing::ScopedEnv;

namespace {

struct Checks : ::testing::Test {
    nubo::testing::TestWorld world;
    Uuid person = world.make.person({.name = "Olga"});
    Uuid agent = world.make.agent({.owner = person});
    Uuid device = world.make.device(person);

    void exec(const std::string& sql, const json& value) { ASSERT_TRUE(world.conn.exec(sql, device, value)); }
    agents::WorldAgent loaded() { return run_task(load(*world.state, agent)).value(); }
};

TEST_F(Checks, TheServerSwitchOffersOpenCodeToEveryone) {
    for (const char* on : {" TRUE ", "1", "yes"}) {
        ScopedEnv env("WORLD_ENABLE_OPENCODE", on);
        EXPECT_EQ(run_task(opencode_offered(*world.state, person)), true) << on;
    }
    for (const char* off : {"enabled", "0"}) {
        ScopedEnv env("WORLD_ENABLE_OPENCODE", off);
        EXPECT_EQ(run_task(opencode_offered(*world.state, person)), false) << off;
        // Or a device of the person that offers it.
        exec("UPDATE world_runners SET capabilities = $2 WHERE id = $1", {{"backends", {{"opencode", true}}}});
        EXPECT_EQ(run_task(opencode_offered(*world.state, person)), true) << off;
        exec("UPDATE world_runners SET capabilities = $2 WHERE id = $1", json::object());
    }
}

TEST_F(Checks, TheAgentsDeviceDecidesOverTheServerSwitch) {
    ScopedEnv env("WORLD_ENABLE_OPENCODE", "1");
    EXPECT_EQ(run_task(opencode_allowed_for(*world.state, loaded())), true) << "no device: the switch";
    ASSERT_TRUE(world.conn.exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent, device));
    exec("UPDATE world_runners SET capabilities = $2 WHERE id = $1", {{"backends", {{"opencode", false}}}});
    EXPECT_EQ(run_task(opencode_allowed_for(*world.state, loaded())), false);

    roster::AgentUpdate update;
    update.cli = "opencode";
    auto refused = run_task(opencode_update_allowed(*world.state, person, agent, update));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 400);
    EXPECT_EQ(refused.error().error, "opencode_disabled");
    // An agent already on OpenCode passes without its device being read.
    ASSERT_TRUE(world.conn.exec("UPDATE agent_profiles SET cli = 'opencode' WHERE id = $1", agent));
    EXPECT_TRUE(run_task(opencode_update_allowed(*world.state, person, agent, update)));
}

TEST_F(Checks, ObjectionsToASwitchOfBackEnd) {
    ASSERT_TRUE(world.conn.exec("UPDATE agent_profiles SET runner_id = $2 WHERE id = $1", agent, device));
    exec("UPDATE world_runners SET name = 'studio', capabilities = $2 WHERE id = $1",
         {{"backends", {{"claude", false}}}});
    world.make.session(agent);
    auto objection = [&](std::optional<std::string> cli, std::optional<std::string> model) {
        roster::AgentUpdate update;
        update.cli = std::move(cli);
        update.model = std::move(model);
        auto r = run_task(invalid_cli_switch(*world.state, agent, update));
        EXPECT_TRUE(r);
        return r ? r->value_or("") : "failed";
    };
    EXPECT_EQ(objection(std::nullopt, " "), "") << "a model alone is not checked";
    EXPECT_EQ(objection("codex", std::nullopt), "") << "the main session is on it already";
    EXPECT_EQ(objection("claude", std::nullopt), "studio does not have the claude CLI installed");
    EXPECT_EQ(objection("cursor", std::string(200, 'm')), "");
    EXPECT_EQ(objection("cursor", std::string(201, 'm')), "Model must be between 1 and 200 characters");
    EXPECT_EQ(objection("cursor", "  "), "Model must be between 1 and 200 characters");

    ASSERT_TRUE(world.conn.exec("UPDATE agent_profiles SET pending_move = $2 WHERE id = $1", agent,
                                json{{"runner_id", core::to_string(core::new_uuid())}}));
    EXPECT_EQ(objection(std::nullopt, "opus"), "A move to the cloud is queued; cancel it or change the CLI there");
}

}  // namespace
