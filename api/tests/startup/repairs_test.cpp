// Start-up's repairs as one step: each repair's record, and a failing repair that does not keep
// the next ones from running.
#include "api/src/repairs.hpp"

#include "core/db/pool.hpp"
#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/secrets_keys.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace nubo::api {
namespace {

namespace nlog = core::log;
using core::db::Conn;
using core::db::Pool;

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
        exec(R"sql(
            INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id)
            VALUES ('fixer', 'Fixer', 'codex', 'm', '00000000-0000-0000-0000-000000000000');
            INSERT INTO world_runners (owner_user_id, name, token_hash)
            VALUES ('00000000-0000-0000-0000-000000000000', 'mac', decode(repeat('ab', 32), 'hex'));
            UPDATE agent_profiles SET runner_id = (SELECT id FROM world_runners WHERE name = 'mac')
             WHERE slug = 'fixer';
            INSERT INTO agent_feeds (agent_id, kind, name, token)
            SELECT id, 'webhook', 'alerts', 'tok' FROM agent_profiles WHERE slug = 'fixer';
            INSERT INTO agent_tasks (user_id, title, assigned_agent_id)
            SELECT '00000000-0000-0000-0000-000000000000', 'build', id FROM agent_profiles WHERE slug = 'fixer';
            UPDATE agent_tasks SET status = 'failed' WHERE title = 'build';
            INSERT INTO agent_sessions (agent_id, role, backend, model, status, task_id)
            SELECT a.id, 'task', 'codex', 'm', 'failed', t.id
              FROM agent_profiles a, agent_tasks t WHERE a.slug = 'fixer' AND t.title = 'build';
            INSERT INTO session_runs (session_id, agent_id, task_id, kind, prompt, status, diagnosis, finished_at)
            SELECT s.id, s.agent_id, s.task_id, 'task', 'p', 'failed',
                   '{"failure": "disk_full", "stage": "start"}', now()
              FROM agent_sessions s WHERE s.role = 'task';
        )sql");
    }


    std::string url_ = nubo::testing::another_database();
    Conn db_ = nubo::testing::open_conn(url_);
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
}  // namespace nubo::api
