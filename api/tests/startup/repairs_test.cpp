// Start-up's repairs as one step: each repair's record, and a failing repair that does not keep
// the next ones from running.
#include "api/src/startup/repairs.hpp"

#include "core/db/pool.hpp"
#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/factory.hpp"
#include "shared/tests/support/secrets_keys.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace nubo::startup {
namespace {

namespace nlog = core::log;
using core::db::Conn;

class StartupRepairs : public ::testing::Test {
protected:
    void SetUp() override {
        nubo::testing::use_test_secrets_keys();
    }

    void exec(const std::string& sql) {
        auto r = db_.exec_script(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().what();
    }

    // Level, message and fields of every record, in order.
    std::vector<std::string> records() {
        std::vector<std::string> out;
        for (const auto& l : log_.records()) {
            std::string line = std::string(core::log::level_name(l.level)) + " " + l.message;
            for (const auto& [name, value] : l.fields) line += " " + name + "=" + (name == "error" ? "..." : value);
            out.push_back(line);
        }
        return out;
    }

    // A webhook feed without a secret and a device run that failed on a full disk at its start.
    void give_each_repair_work() {
        auto owner = core::nil_uuid();
        auto fixer = make_.agent({.owner = owner, .name = "Fixer"});
        db_.exec("UPDATE agent_profiles SET runner_id = $1 WHERE id = $2", make_.device(owner), fixer).value();
        db_.exec("INSERT INTO agent_feeds (agent_id, kind, name, token) VALUES ($1, 'webhook', 'alerts', 'tok')", fixer)
            .value();
        auto quest = make_.quest(owner, {.title = "build", .agent = fixer});
        db_.exec("UPDATE agent_tasks SET status = 'failed' WHERE id = $1", quest).value();
        auto session = make_.session(fixer, {.role = "task", .status = "failed", .quest = quest});
        auto run = make_.run(session, fixer, {.kind = "task", .status = "failed", .quest = quest});
        db_.exec("UPDATE session_runs SET diagnosis = '{\"failure\": \"disk_full\", \"stage\": \"start\"}', "
                 "finished_at = now() WHERE id = $1",
                 run)
            .value();
    }

    std::string url_ = nubo::testing::another_database();
    Conn db_ = nubo::testing::open_conn(url_);
    nubo::testing::Factory make_{db_};
    world::WorldStore store_{nubo::testing::open_pool(url_)};
    nubo::testing::LogCapture log_{"nubo_api", "info"};
};

TEST_F(StartupRepairs, TheRotationIsAlwaysToldTheOthersOnlyWhenTheyMendedSomething) {
    nubo::testing::run_task(run_repairs(store_));
    EXPECT_EQ(records(), (std::vector<std::string>{
                             "INFO Re-encrypted stored keys with the current WORLD_SECRETS_KEY current=0 rotated=0 "
                             "unreadable=0"}));

    give_each_repair_work();
    nubo::testing::run_task(run_repairs(store_));
    EXPECT_EQ(records(),
              (std::vector<std::string>{
                  "INFO Re-encrypted stored keys with the current WORLD_SECRETS_KEY current=0 rotated=0 unreadable=0",
                  "INFO Re-encrypted stored keys with the current WORLD_SECRETS_KEY current=0 rotated=0 unreadable=0",
                  "INFO Gave webhook feeds without a secret a new one made=1",
                  "INFO Put runs that failed on a full disk back in the queue to wait for space count=1"}));
}

TEST_F(StartupRepairs, AFailingRepairIsLoggedAndTheNextOnesStillRun) {
    give_each_repair_work();
    exec("DROP TABLE world_environment_variants CASCADE");
    exec("ALTER TABLE agent_feeds RENAME TO agent_feeds_elsewhere");
    nubo::testing::run_task(run_repairs(store_));
    EXPECT_EQ(records(), (std::vector<std::string>{
                             "ERROR Key rotation failed error=...",
                             "ERROR Could not give webhook feeds their secrets error=...",
                             "INFO Put runs that failed on a full disk back in the queue to wait for space count=1"}));
}

}  // namespace
}  // namespace nubo::startup
