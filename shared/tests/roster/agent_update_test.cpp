// The partial update of an agent: how its body reads, what each field does to the profile, and
// the budget check callers make first.
#include "shared/src/roster/agent_update.hpp"

#include "core/db/session.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include "core/json/writer.hpp"

#include <gtest/gtest.h>

namespace nubo::roster {
namespace {

using testing::record_test::ok;
using Json = nlohmann::json;

AgentUpdate parsed(std::string_view body) {
    auto u = core::json::read<AgentUpdate>(body);
    if (!u) throw std::runtime_error(u.error().message());
    return *u;
}

TEST(AgentUpdateBody, ReadsStrictlyAndKeepsNullApartWhereItClears) {
    auto twice = core::json::read<AgentUpdate>(R"({"name":"a","name":"b"})");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().message().find("duplicate field `name`"), std::string::npos) << twice.error().message();
    EXPECT_FALSE(core::json::read<AgentUpdate>(R"({"name":"a"} x)"));
    auto wrong = core::json::read<AgentUpdate>(R"({"tags":["a",3]})");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().path, "$.tags[1]");

    auto u = parsed(R"({"colour":"red","name":null,"reviewer":null,"daily_budget_usd":null,"paused":true})");
    EXPECT_FALSE(u.name);
    EXPECT_TRUE(u.reviewer.is_null());
    EXPECT_TRUE(u.daily_budget_usd.is_null());
    EXPECT_TRUE(u.daily_token_budget.missing());
    EXPECT_TRUE(u.delete_after_days.missing());
    EXPECT_EQ(u.paused, true);
}

TEST(AgentUpdateBody, BudgetsWithinTheirBoundsAreValid) {
    const std::pair<const char*, bool> cases[] = {
        {"{}", true},
        {R"({"daily_budget_usd":null,"daily_token_budget":null})", true},
        {R"({"daily_budget_usd":0,"daily_token_budget":0})", true},
        {R"({"daily_budget_usd":100000,"daily_token_budget":10000000000})", true},
        {R"({"daily_budget_usd":100000.01})", false},
        {R"({"daily_budget_usd":-1})", false},
        {R"({"daily_token_budget":10000000001})", false},
        {R"({"daily_budget_usd":"5"})", false},
        {R"({"daily_token_budget":[1]})", false},
    };
    for (const auto& [body, valid] : cases) EXPECT_EQ(parsed(body).budget_valid(), valid) << body;
}

class UpdateAgent : public testing::record_test::RecordTest {
protected:
    Uuid agent_ = make_.agent({.owner = user(), .name = "Ada", .slug = "ada-bot"});

    void SetUp() override {
        exec("UPDATE agent_profiles SET reviewer = '{\"model\":\"fable\"}', daily_budget_usd = 3, "
             "daily_token_budget = 900, updated_at = NOW() - INTERVAL '1 hour' WHERE id = $1",
             agent_);
    }
    agents::WorldAgent apply(std::string_view body) {
        auto u = parsed(body);
        auto changed = ok(db_.transaction([&](core::db::Tx& tx) { return update_agent_in(tx, agent_, u); }));
        if (!changed) throw std::runtime_error("no agent");
        return *changed;
    }
    Timestamp updated_at() { return scalar<Timestamp>("SELECT updated_at FROM agent_profiles WHERE id = $1", agent_); }
};

TEST_F(UpdateAgent, BlankAndRefusedValuesKeepTheirColumnsButTheTimeMoves) {
    auto before = *ok(agents::get_agent_in(db_, agent_));
    auto stamp = updated_at();
    auto after = apply(R"({"name":"  ","model":"--yolo","quest_context":"huge","asking":"team",
                           "crew_variants":[{"cli":"codex"}],"colour":"red"})");
    EXPECT_GT(updated_at(), stamp);
    after.jobs = before.jobs;
    EXPECT_EQ(core::json::to_text(after), core::json::to_text(before));
    EXPECT_EQ(apply(R"({"model":"gpt 5"})").model, "m");
}

TEST_F(UpdateAgent, EachFieldIsCleanedAsItIsStored) {
    auto a = apply(R"({"name":" Ada Two ","model":" gpt-5 ","quest_context":"LEAN ","asking":"Ask-Agent",
                       "tags":["#Rust","rust","a","b","c","d","e","f","g","h"],
                       "revoked_powers":[" govern ","fly","install"],"crew_variants":[null,"m"],
                       "look":{"hat":1},"visibility":"public"})");
    EXPECT_EQ(a.name, "Ada Two");
    EXPECT_EQ(a.model, "gpt-5");
    EXPECT_EQ(a.quest_context, "lean");
    EXPECT_EQ(a.asking, "ask_agent");
    EXPECT_EQ(a.tags, (std::vector<std::string>{"rust", "a", "b", "c", "d", "e", "f", "g"}));
    EXPECT_EQ(a.revoked_powers, (std::vector<std::string>{"install", "govern"}));
    EXPECT_EQ(a.crew_variants, Json::array({Json::object(), Json{{"model", "m"}}}));
    EXPECT_EQ(a.look, (Json{{"hat", 1}}));
    EXPECT_EQ(a.visibility, "public");
    EXPECT_TRUE(apply(R"({"tags":[]})").tags.empty());
}

TEST_F(UpdateAgent, ReviewerAndBudgetsClearOnNullAndKeepWhenAbsent) {
    auto kept = apply("{}");
    EXPECT_EQ(kept.reviewer, (Json{{"model", "fable"}}));
    EXPECT_EQ(kept.daily_budget_usd, 3.0);
    EXPECT_EQ(kept.daily_token_budget, 900);

    EXPECT_EQ(apply(R"({"daily_token_budget":1500.6,"daily_budget_usd":12.5})").daily_token_budget, 1501);
    EXPECT_EQ(apply("{}").daily_budget_usd, 12.5);
    const char* clearing[] = {R"({"daily_budget_usd":"5"})", R"({"daily_budget_usd":0})", R"({"daily_budget_usd":null})"};
    for (auto body : clearing) {
        apply(R"({"daily_budget_usd":2})");
        EXPECT_FALSE(apply(body).daily_budget_usd) << body;
    }
    EXPECT_FALSE(apply(R"({"daily_token_budget":0.4})").daily_token_budget);
    EXPECT_FALSE(apply(R"({"reviewer":null})").reviewer);
    EXPECT_EQ(apply(R"({"reviewer":{"cli":"codex","model":"x"}})").reviewer, (Json{{"cli", "codex"}, {"model", "x"}}));
}

TEST_F(UpdateAgent, AnUnknownAgentIsNone) {
    auto u = parsed(R"({"name":"x"})");
    EXPECT_FALSE(ok(db_.transaction([&](core::db::Tx& tx) { return update_agent_in(tx, core::new_uuid(), u); })));
}

}  // namespace
}  // namespace nubo::roster
