// What a finished run leaves on its session row, against the real database.
#include "shared/src/run_recording/session_writes.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace nubo::run_recording {
namespace {

using nlohmann::json;

TEST(SessionWrites, AfterARun) {
    auto c = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make(c);
    auto owner = make.person();
    auto session = [&](const std::string& role) {
        auto id = make.session(make.agent({.owner = owner}), {.role = role});
        EXPECT_TRUE(c.exec("UPDATE agent_sessions SET cli_session_id = 'cli-0', summary = 'old', context_tokens = 5, "
                           "usage_baseline = '{\"input_tokens\": 10, \"cost_usd\": 1.5}', "
                           "updated_at = '2001-01-01Z' WHERE id = $1",
                           id));
        return id;
    };
    // cli_session_id | summary | context_tokens | whether updated_at still holds the old time (t or f)
    auto state = [&](const Uuid& id) {
        return c
            .query_scalar<std::string>(
                "SELECT concat_ws(' | ', COALESCE(cli_session_id, 'NULL'), COALESCE(summary, 'NULL'), context_tokens, "
                "updated_at = '2001-01-01Z') FROM agent_sessions WHERE id = $1",
                id)
            .value();
    };

    auto main = session("main");
    ASSERT_TRUE(write_session_after_run_in(c, main, std::string("abc"), 1200));
    EXPECT_EQ(state(main), "abc | NULL | 1200 | f");

    auto task = session("task");
    ASSERT_TRUE(write_session_after_run_in(c, task, std::string("abc"), std::nullopt));
    EXPECT_EQ(state(task), "abc | old | 5 | f");

    auto untouched = session("main");
    ASSERT_TRUE(write_session_after_run_in(c, untouched, std::nullopt, std::nullopt));
    EXPECT_EQ(state(untouched), "cli-0 | old | 5 | f");
    EXPECT_TRUE(write_session_after_run_in(c, core::new_uuid(), std::string("x"), 1));

    // The baseline: written only when a counter rises.
    auto baseline = [&](const Uuid& id) {
        return c.query_scalar<std::string>("SELECT usage_baseline::text || ' ' || ctid::text FROM agent_sessions "
                                           "WHERE id = $1",
                                           id)
            .value();
    };
    json stored = {{"input_tokens", 10}, {"cost_usd", 1.5}};
    auto before = baseline(main);
    ASSERT_TRUE(store_raised_baseline_in(c, main, stored, json{{"input_tokens", 10}, {"cost_usd", 1.0}, {"note", "x"}}));
    EXPECT_EQ(baseline(main), before) << "no UPDATE, so the row was not rewritten";
    ASSERT_TRUE(store_raised_baseline_in(c, main, stored, json{{"input_tokens", 12}}));
    EXPECT_TRUE(baseline(main).starts_with(R"({"cost_usd": 1.5, "input_tokens": 12} )"));
    ASSERT_TRUE(store_raised_baseline_in(c, task, json(nullptr), json::object()));
    EXPECT_TRUE(baseline(task).starts_with("{} ")) << "a baseline that was no object is written as one";
}

}  // namespace
}  // namespace nubo::run_recording
