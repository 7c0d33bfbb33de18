// A person's onboarding state as read for one agent: only while onboarding lasts, only for the
// agent it is held with, and only when it reads as the state.
#include "shared/src/onboarding/onboarding.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace nubo::onboarding {
namespace {

using nlohmann::json;

TEST(Onboarding, ReadForTheAgentItIsHeldWith) {
    auto db = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make(db);
    auto person = make.person(), agent = make.agent({.owner = person}), other = make.agent({.owner = person});
    auto id = core::to_string(agent);
    auto stored = [&](const std::optional<json>& state, bool finished = false) {
        auto r = db.exec("UPDATE users SET onboarding = $2,"
                         " onboarded_at = CASE WHEN $3 THEN NOW() END WHERE id = $1",
                         person, state, finished);
        if (!r) throw std::runtime_error(r.error().what());
        auto found = onboarding_for_in(db, person, agent);
        if (!found) throw std::runtime_error(found.error().what());
        return *found;
    };

    auto found = stored(json{{"step", "model"}, {"agent_id", id}, {"cli", "codex"}, {"changed", {"name"}}});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->step, Step::model);
    EXPECT_EQ(found->cli, "codex");
    EXPECT_EQ(found->changed, std::vector<std::string>{"name"});
    EXPECT_EQ(core::json::to_text(*found),
              R"({"step":"model","agent_id":")" + id + R"(","cli":"codex","changed":["name"],"goal":null})");
    auto as_array = stored(json::array({"goal", id, nullptr, json::array(), "ship it"}));
    ASSERT_TRUE(as_array);
    EXPECT_EQ(as_array->goal, "ship it");

    struct Case {
        const char* what;
        std::optional<json> state;
        bool finished = false;
    };
    const Case none[] = {
        {"no state", std::nullopt},
        {"another agent", json{{"step", "goal"}, {"agent_id", core::to_string(other)}}},
        {"finished", json{{"step", "goal"}, {"agent_id", id}}, true},
        {"an unknown step", json{{"step", "later"}, {"agent_id", id}}},
        {"no step", json{{"agent_id", id}}},
        {"changed as null", json{{"step", "goal"}, {"agent_id", id}, {"changed", nullptr}}},
        {"not a record", json("goal")},
    };
    for (const auto& c : none) EXPECT_FALSE(stored(c.state, c.finished)) << c.what;
}

}  // namespace
}  // namespace nubo::onboarding
