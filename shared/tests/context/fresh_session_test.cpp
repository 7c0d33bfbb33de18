// Starting a session over in a new CLI session, in the caller's transaction.
#include "shared/src/context/fresh_session.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace nubo::context {
namespace {

using core::db::Tx;

TEST(FreshCliSession, ResetsOnlyTheSessionItWasAskedFor) {
    auto c = nubo::testing::open_conn(nubo::testing::fresh_database());
    auto outcome = c.transaction([](Tx& tx) -> Result<void> {
        nubo::testing::Factory make(tx);
        auto agent = make.agent({.owner = make.person()});
        auto session = [&](const std::string& role, const std::string& status, const std::string& asked_by) {
            auto id = make.session(agent, {.role = role, .status = status});
            auto set = tx.exec("UPDATE agent_sessions SET cli_session_id = 'cli-1', usage_baseline = '{\"cost_usd\": 1}', "
                               "context_tokens = 900, context_sent = '{\"skills\": \"x\"}', rules_hash = 'h', "
                               "compact_floor = 3, auto_compact_floor = 4, rewind = '{}', summary = 'old', "
                               "asked_by = NULLIF($2, '')::jsonb WHERE id = $1",
                               id, asked_by);
            if (!set) throw std::runtime_error(set.error().what());
            return id;
        };
        auto state = [&](const Uuid& id) {
            return tx.query_scalar<std::string>(
                         "SELECT concat_ws('|', COALESCE(cli_session_id, '-'), usage_baseline, context_tokens, "
                         "context_sent, COALESCE(rules_hash, '-'), COALESCE(compact_floor, -1), "
                         "COALESCE(auto_compact_floor, -1), COALESCE(rewind::text, '-'), summary, "
                         "COALESCE(asked_by::text, '-'), status) FROM agent_sessions WHERE id = $1",
                         id)
                .value();
        };

        auto moved_on = session("task", "failed", "");
        EXPECT_FALSE(fresh_cli_session_in(tx, moved_on, std::string("cli-0"), "new").value());
        EXPECT_EQ(state(moved_on), "cli-1|{\"cost_usd\": 1}|900|{\"skills\": \"x\"}|h|3|4|{}|old|-|failed");

        EXPECT_TRUE(fresh_cli_session_in(tx, moved_on, std::string("cli-1"), std::nullopt).value());
        EXPECT_EQ(state(moved_on), "-|{}|0|{}|-|-1|-1|-|old|-|active");

        auto quick = session("quick", "active", R"({"thread_root": "r"})");
        EXPECT_TRUE(fresh_cli_session_in(tx, quick, std::nullopt, "summary").value());
        EXPECT_EQ(state(quick), "-|{}|0|{}|-|-1|-1|-|summary|{\"switched\": true, \"thread_root\": \"r\"}|active");

        // Archived: reset without an expected id, and it stays archived; with one it is left alone.
        auto archived = session("aside", "archived", "");
        EXPECT_FALSE(fresh_cli_session_in(tx, archived, std::string("cli-1"), std::nullopt).value());
        EXPECT_TRUE(fresh_cli_session_in(tx, archived, std::nullopt, std::nullopt).value());
        EXPECT_EQ(state(archived), "-|{}|0|{}|-|-1|-1|-|old|-|archived");

        EXPECT_FALSE(fresh_cli_session_in(tx, core::new_uuid(), std::nullopt, std::nullopt).value());
        return fail("roll back");
    });
    EXPECT_EQ(outcome.error().message(), "roll back");
}

}  // namespace
}  // namespace nubo::context
