// Shell run records: the row as answered, the job a runner gets, and what the runner reports.
#include "shared/src/shell/shell.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace nubo::shell {
namespace {

using core::json::read;
using core::json::to_text;

TEST(ShellRecords, WhatTheRunnerSendsAndGets) {
    auto finish = read<ShellFinish>(R"({"status":"done","duration_ms":12,"output":"hi","truncated":false,)"
                                    R"("total_bytes":2,"extra":1})");
    ASSERT_TRUE(finish) << finish.error().message();
    EXPECT_FALSE(finish->exit_code || finish->error);
    EXPECT_EQ(to_text(*finish), R"({"status":"done","exit_code":null,"duration_ms":12,"output":"hi",)"
                                R"("truncated":false,"total_bytes":2,"error":null})");
    ShellFinish failed{"failed", 1, 5, "x", true, 9, "timed out after 120s"};
    EXPECT_EQ(read<ShellFinish>(to_text(failed)).value(), failed);

    EXPECT_EQ(read<ShellOutput>(R"({"chunk":"abc","seq":4})")->chunk, "abc");
    EXPECT_EQ(to_text(ShellOutput{"a\nb"}), R"({"chunk":"a\nb"})");

    ::setenv("WORLD_SHELL_TIMEOUT_SECS", "3600", 1);
    auto run = core::parse_uuid("0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f").value();
    auto agent = core::parse_uuid("1b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f").value();
    auto job = ShellJob::of(run, agent, "ls -la");
    ::unsetenv("WORLD_SHELL_TIMEOUT_SECS");
    EXPECT_EQ(to_text(job), R"({"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","command":"ls -la",)"
                            R"("workspace_key":"agents/1b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","timeout_secs":600})");
    EXPECT_EQ(read<ShellJob>(to_text(job)).value(), job);

    // What the runner must give.
    EXPECT_EQ(read<ShellFinish>(R"({"status":"done","output":"","truncated":false,"total_bytes":0})").error().message(),
              "$: missing field \"duration_ms\" at line 1, column 1");
    EXPECT_EQ(read<ShellOutput>("{}").error().message(), "$: missing field \"chunk\" at line 1, column 1");
    EXPECT_EQ(read<ShellJob>(R"({"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","command":"ls","workspace_key":"w"})")
                  .error()
                  .message(),
              "$: missing field \"timeout_secs\" at line 1, column 1");
}

TEST(ShellRecords, RowsAsReadAndAnswered) {
    auto c = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make(c);
    auto owner = make.person();
    auto agent = make.agent({.owner = owner});
    auto device = make.device(owner);

    // Cancelled while queued, and its runner deleted since.
    auto row = c.query_one("INSERT INTO shell_runs (agent_id, owner_user_id, runner_id, command, status, "
                           "cancel_requested, finished_at) VALUES ($1, $2, $3, 'ls', 'cancelled', TRUE, NOW()) "
                           "RETURNING *",
                           agent, owner, device)
                   .value();
    auto id = row.get<Uuid>("id");
    ASSERT_TRUE(c.exec("DELETE FROM world_runners WHERE id = $1", device));
    auto run = ShellRun::from_row(c.query_one("SELECT * FROM shell_runs WHERE id = $1", id).value());
    auto text = to_text(run);
    auto answered = nlohmann::json::parse(text);
    EXPECT_EQ(answered.size(), 17u);
    std::size_t at = 0;
    for (const char* key : {"id", "agent_id", "owner_user_id", "runner_id", "message_id", "command", "status", "output",
                            "truncated", "total_bytes", "exit_code", "duration_ms", "error", "cancel_requested",
                            "started_at", "finished_at", "created_at"}) {
        auto next = text.find("\"" + std::string(key) + "\":", at);
        EXPECT_NE(next, std::string::npos) << key << " in order";
        at = next;
    }
    EXPECT_EQ(answered["status"], "cancelled");
    EXPECT_EQ(answered["cancel_requested"], true);
    EXPECT_TRUE(answered["runner_id"].is_null());
    EXPECT_TRUE(answered["started_at"].is_null());
    EXPECT_TRUE(answered["finished_at"].is_string());

    auto ended = ShellEnded::from_row(
        c.query_one("UPDATE shell_runs SET status = 'failed', error = 'the runner went away', truncated = TRUE "
                    "WHERE id = $1 RETURNING id, agent_id, owner_user_id, message_id, command, status, exit_code, "
                    "duration_ms, truncated, output, error",
                    id)
            .value());
    EXPECT_EQ(ended.id, id);
    EXPECT_EQ(ended.status, "failed");
    EXPECT_EQ(ended.error, "the runner went away");
    EXPECT_TRUE(ended.truncated);
    EXPECT_FALSE(ended.exit_code || ended.duration_ms || ended.message_id);
}

}  // namespace
}  // namespace nubo::shell
