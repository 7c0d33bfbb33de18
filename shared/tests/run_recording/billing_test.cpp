// Billing runs against their session's usage baseline in the database, keeping the spend of a run
// closed before its report came, and the run.waiting announcement.
#include "shared/src/run_recording/billing.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"
#include "shared/tests/support/must.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace nubo::run_recording {
namespace {

using nlohmann::json;

using nubo::testing::must;

class Billing : public ::testing::Test {
protected:
    Uuid session(const std::string& backend, const std::string& model = "no-such-model") {
        auto id = make_.session(agent_, {.role = "quick"});  // an agent has one main session
        must(db_.exec("UPDATE agent_sessions SET backend = $2, model = $3, usage_baseline = '{}' WHERE id = $1", id,
                      backend, model));
        return id;
    }
    ReportedUsage report(double cost, std::uint64_t in = 0, std::uint64_t cached = 0, std::uint64_t out = 0) {
        ReportedUsage r;
        r.usage.input_tokens = in;
        r.usage.cached_input_tokens = cached;
        r.usage.output_tokens = out;
        r.cost_usd = cost;
        return r;
    }
    json baseline(const Uuid& id) {
        return must(db_.query_scalar<json>("SELECT usage_baseline FROM agent_sessions WHERE id = $1", id));
    }

    core::db::Conn db_ = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make_{db_};
    Uuid agent_ = make_.agent({.owner = make_.person()});
};

TEST_F(Billing, EachRunIsBilledWhatItAddedToTheSession) {
    auto claude = session("claude");
    EXPECT_DOUBLE_EQ(must(bill_session_in(db_, claude, report(0.5)))->cost_usd, 0.5);
    EXPECT_EQ(baseline(claude), (json{{"cost_usd", 0.5}}));
    EXPECT_NEAR(must(bill_session_in(db_, claude, report(0.8)))->cost_usd, 0.3, 1e-9);

    auto codex = session("codex");
    must(db_.exec("UPDATE agent_sessions SET usage_baseline = $2 WHERE id = $1", codex,
                  json{{"input_tokens", 1000}, {"cached_input_tokens", 0}, {"output_tokens", 200}}));
    auto billed = *must(bill_session_in(db_, codex, report(0, 1500, 0, 260)));
    EXPECT_EQ(billed.input_tokens, 500u);
    EXPECT_EQ(billed.output_tokens, 60u);
    EXPECT_EQ(baseline(codex)["input_tokens"], 1500);

    auto omp = session("omp");
    EXPECT_DOUBLE_EQ(must(bill_session_in(db_, omp, report(0.2)))->cost_usd, 0.2);
    EXPECT_EQ(baseline(omp), json::object());

    EXPECT_FALSE(must(bill_session_in(db_, core::new_uuid(), report(1))));
}

TEST_F(Billing, ASpendKeptForAClosedRunNeverGoesDown) {
    auto s = session("claude");
    auto run = make_.run(s, agent_, {.status = "running"});
    must(keep_spend_of_closed_run_in(db_, run, s, report(0.4)));
    EXPECT_EQ(baseline(s), json::object()) << "a running run is not billed here";

    must(db_.exec("UPDATE session_runs SET status = 'failed' WHERE id = $1", run));
    must(keep_spend_of_closed_run_in(db_, run, s, report(0.4, 10)));
    must(keep_spend_of_closed_run_in(db_, run, s, report(0.4, 10)));
    EXPECT_EQ(must(db_.query_scalar<std::string>(
                  "SELECT cost_usd || ':' || input_tokens FROM session_runs WHERE id = $1", run)),
              "0.4:10");
}

TEST_F(Billing, WaitingForDiskIsAQuietEventWithoutAQuest) {
    auto s = session("claude");
    auto run = make_.run(s, agent_);
    must(emit_waiting_in(db_, agent_, s, run, std::nullopt, "task", true));
    EXPECT_EQ(must(db_.query_scalar<json>("SELECT payload FROM world_events WHERE type = 'run.waiting'")),
              (json{{"waiting", true}, {"reason", "disk"}, {"run_kind", "task"}, {"task_id", nullptr}, {"quiet", true}}));
}

TEST(RunKinds, SpendAndActivity) {
    EXPECT_FALSE(accounts_spend("action"));
    EXPECT_FALSE(accounts_spend("publish"));
    EXPECT_TRUE(accounts_spend("turn"));
    EXPECT_TRUE(accounts_spend("not-a-kind"));
    EXPECT_FALSE(shows_activity("aside"));
    EXPECT_TRUE(shows_activity("review"));
    EXPECT_TRUE(shows_activity("not-a-kind"));
}

}  // namespace
}  // namespace nubo::run_recording
