// Stored command rules as shown and listed, and the policy a job carries.
#include "shared/src/command_rules/records.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace nubo::command_rules {
namespace {

TEST(CommandRuleRecords, PolicyFromRuleTexts) {
    EXPECT_EQ(Policy::from_rules({}), std::nullopt);
    EXPECT_EQ(Policy::from_rules({{"allow", "rm -rf $(x)"}}), std::nullopt) << "only rules that parse count";
    auto p = Policy::from_rules({{"allow", "git status"}, {"allow", "'npm run' test"}, {"deny", "git push *"}});
    ASSERT_TRUE(p);
    EXPECT_EQ(core::json::to_text(*p), R"({"allow":[["git","status"],["npm run","test"]],"deny":[["git","push"]]})");
    EXPECT_EQ(core::json::read<Policy>(core::json::to_text(*p)).value(), *p);
}

TEST(CommandRuleRecords, PolicyAsTheRunnerReadsIt) {
    using Rules = std::vector<std::vector<std::string>>;
    struct Read {
        const char* in;
        Policy want;
    } reads[] = {
        {"{}", {}},
        {R"({"allow":[["git","status"]],"later":{"x":[1]}})", {Rules{{"git", "status"}}, {}}},
        {R"([[["git","status"]],[]])", {Rules{{"git", "status"}}, {}}},
        {R"([[],[["rm"]]])", {{}, Rules{{"rm"}}}},
        {"[]", {}},
    };
    for (const auto& c : reads) {
        auto r = core::json::read<Policy>(c.in);
        ASSERT_TRUE(r) << c.in << ": " << r.error().message();
        EXPECT_EQ(*r, c.want) << c.in;
    }
    struct Refused {
        const char* in;
        const char* message;
    } refused[] = {
        {R"({"deny":null})", "$.deny: expected an array, found null at line 1, column 9"},
        {R"({"allow":[],"allow":[]})", "$.allow: duplicate field `allow` at line 1, column 13"},
        {R"({"allow":[["git",1]]})", "$.allow[0][1]: expected a string, found an integer at line 1, column 18"},
        {R"([[],[],[]])", "$: expected at most 2 values, found 3 at line 1, column 1"},
        {R"("git")", "$: expected an object or an array, found a string at line 1, column 1"},
    };
    for (const auto& c : refused) {
        auto r = core::json::read<Policy>(c.in);
        ASSERT_FALSE(r) << c.in;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(CommandRuleRecords, RowsListingsAndTheJobPolicy) {
    auto c = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make(c);
    auto owner = make.person();
    auto helper = make.agent({.owner = owner, .name = "Helper"});
    auto other = make.agent({.owner = owner, .name = "Other"});
    auto add = [&](std::optional<Uuid> agent, const char* kind, const char* rule) {
        return CommandRule::from_row(c.query_one("INSERT INTO world_command_rules (owner_user_id, agent_id, kind, rule) "
                                                 "VALUES ($1, $2, $3, $4) RETURNING *",
                                                 owner, agent, kind, rule)
                                         .value());
    };
    auto everyone = add(std::nullopt, "allow", "npm test");
    auto mine = add(helper, "deny", "git push");
    add(helper, "allow", "cargo build");
    add(other, "deny", "rm");
    add(helper, "allow", "`oops");

    auto written = nlohmann::json::parse(core::json::to_text(everyone));
    EXPECT_TRUE(written["agent_id"].is_null());
    EXPECT_EQ(written["created_by"], "person");
    EXPECT_EQ(core::json::to_text(mine).substr(0, 7), R"({"id":")");

    std::map<Uuid, std::string> names = {{helper, "Helper"}};
    EXPECT_EQ(everyone.listing_line(names), "- allow `npm test` (all agents)");
    EXPECT_EQ(mine.listing_line(names), "- deny `git push` (Helper)");
    EXPECT_EQ(mine.listing_line({}), "- deny `git push` (all agents)") << "an agent not listed";
    EXPECT_TRUE(mine.matches("deny", "git push", helper));
    EXPECT_FALSE(mine.matches("deny", "git push", std::nullopt));
    EXPECT_FALSE(mine.matches("deny", "git push ", helper));
    EXPECT_TRUE(everyone.matches("allow", "npm test", std::nullopt));

    // The owner's rules for all agents and for this agent, by kind and then by text.
    auto policy = policy_in(c, owner, helper).value();
    ASSERT_TRUE(policy);
    EXPECT_EQ(core::json::to_text(*policy), R"({"allow":[["cargo","build"],["npm","test"]],"deny":[["git","push"]]})");
    EXPECT_EQ(policy_in(c, make.person(), helper).value(), std::nullopt);
}

}  // namespace
}  // namespace nubo::command_rules
