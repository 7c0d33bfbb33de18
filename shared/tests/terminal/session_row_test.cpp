// A terminal session as read from its row.
#include "shared/src/terminal/terminal.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

namespace nubo::terminal {
namespace {

TEST(TerminalSessionRow, ReadsEveryColumnAndItsNulls) {
    auto c = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make(c);
    auto owner = make.person();
    auto device = make.device(owner);
    auto shell = TerminalSession::from_row(
        c.query_one("INSERT INTO terminal_sessions (owner_user_id, runner_id) VALUES ($1, $2) RETURNING *", owner, device)
            .value());
    EXPECT_EQ(shell.owner_user_id, owner);
    EXPECT_EQ(shell.runner_id, device);
    EXPECT_EQ(shell.kind, "shell");
    EXPECT_EQ(shell.status, "pending");
    EXPECT_EQ(shell.cols, 80);
    EXPECT_EQ(shell.rows, 24);
    EXPECT_FALSE(shell.agent_id || shell.close_reason || shell.closed_at);

    auto agent = make.agent({.owner = owner});
    auto closed = TerminalSession::from_row(
        c.query_one("INSERT INTO terminal_sessions (owner_user_id, runner_id, kind, agent_id, status, close_reason, "
                    "closed_at) VALUES ($1, $2, 'browser', $3, 'closed', 'idle', NOW()) RETURNING *",
                    owner, device, agent)
            .value());
    EXPECT_EQ(closed.agent_id, agent);
    EXPECT_EQ(closed.close_reason, "idle");
    EXPECT_TRUE(closed.closed_at);
}

}  // namespace
}  // namespace nubo::terminal
