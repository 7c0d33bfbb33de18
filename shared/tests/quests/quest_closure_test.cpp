// Reopening a quest when new input arrives for it: only a failed quest goes back to work.
#include "shared/src/quests/quest_closure.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace nubo::quests {
namespace {

using core::db::Tx;

TEST(ReopenQuest, OnlyAFailedQuestGoesBackToWork) {
    auto c = nubo::testing::open_conn(nubo::testing::fresh_database());
    auto outcome = c.transaction([](Tx& tx) -> Result<std::string> {
        nubo::testing::Factory make(tx);
        auto quest = [&](const std::string& status) {
            auto id = make.quest(make.person());
            if (!tx.exec("UPDATE agent_tasks SET status = $1, error_message = 'boom' WHERE id = $2", status, id))
                throw std::runtime_error("could not set the status");
            return id;
        };
        auto state = [&](const Uuid& id) {
            return tx.query_scalar<std::string>(
                         "SELECT status || '/' || COALESCE(error_message, '-') FROM agent_tasks WHERE id = $1", id)
                .value();
        };
        auto failed = quest("failed");
        auto done = quest("done");
        EXPECT_TRUE(reopen_quest_in(tx, failed).value());
        EXPECT_EQ(state(failed), "in_progress/-");
        EXPECT_FALSE(reopen_quest_in(tx, done).value());
        EXPECT_EQ(state(done), "done/boom");
        EXPECT_FALSE(reopen_quest_in(tx, std::nullopt).value());
        EXPECT_FALSE(reopen_quest_in(tx, failed).value()) << "already reopened";
        return fail("roll back");
    });
    EXPECT_EQ(outcome.error().message(), "roll back");
}

}  // namespace
}  // namespace nubo::quests
