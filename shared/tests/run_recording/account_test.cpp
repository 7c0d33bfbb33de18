// A run's report billed against the running totals of its session.
#include "shared/src/run_recording/run_recording.hpp"

#include <gtest/gtest.h>

namespace nubo::run_recording {
namespace {

using nlohmann::json;

// Bills each report in turn against a baseline that is raised as the session's store raises it.
struct Session {
    std::string backend, model;
    json baseline = json::object();

    Billed bill(runners::RunnerUsage usage, double cost) {
        auto a = account(backend, model, baseline, {usage, cost});
        baseline = raise_baseline(baseline, a.marks, a.restarted);
        return a.billed;
    }
};

void expect_tokens(const Billed& b, std::uint64_t in, std::uint64_t cached, std::uint64_t out) {
    EXPECT_EQ(b.input_tokens, in);
    EXPECT_EQ(b.cached_input_tokens, cached);
    EXPECT_EQ(b.output_tokens, out);
}

TEST(Account, CodexTokensAcrossARestart) {
    Session codex{"codex", "unpriced-model"};
    expect_tokens(codex.bill({1000, 0, 200, 0}, 0), 1000, 0, 200);
    expect_tokens(codex.bill({1500, 0, 260, 0}, 0), 500, 0, 60);
    EXPECT_EQ(codex.baseline, (json{{"input_tokens", 1500}, {"cached_input_tokens", 0}, {"output_tokens", 260}}));
    // The back-end started counting afresh: that report counts in full, and it is the new total.
    expect_tokens(codex.bill({300, 0, 40, 0}, 0), 300, 0, 40);
    expect_tokens(codex.bill({500, 0, 70, 0}, 0), 200, 0, 30);
    expect_tokens(codex.bill({900, 0, 120, 0}, 0), 400, 0, 50);
    EXPECT_EQ(codex.baseline["input_tokens"], 900);
}

TEST(Account, RunningCostAcrossARestart) {
    Session claude{"claude", "claude-sonnet-5"};
    EXPECT_DOUBLE_EQ(claude.bill({}, 1.50).cost_usd, 1.50);
    auto second = claude.bill({10, 0, 0, 0}, 2.00);
    EXPECT_DOUBLE_EQ(second.cost_usd, 0.50);
    expect_tokens(second, 10, 0, 0);  // tokens of other back-ends are each run's own
    // The cost went down: the smaller of the priced tokens and the report, and a new total.
    EXPECT_DOUBLE_EQ(claude.bill({10'000, 0, 1'000, 0}, 0.30).cost_usd, 0.03);
    EXPECT_DOUBLE_EQ(claude.baseline["cost_usd"].get<double>(), 0.30);
    EXPECT_NEAR(claude.bill({}, 0.50).cost_usd, 0.20, 1e-12);
    EXPECT_DOUBLE_EQ(claude.bill({}, 0.10).cost_usd, 0.0) << "an unpriced report of nothing costs nothing";
}

TEST(Account, CostsByBackEnd) {
    struct Case {
        std::string backend, model;
        json baseline;
        runners::RunnerUsage usage;
        double cost, billed;
        json cost_mark;  // null: none
    } cases[] = {
        {"omp", "x", {{"cost_usd", 9.0}}, {}, 0.40, 0.40, 9.0},  // carried, not written
        {"opencode", "x", json::object(), {}, 0.40, 0.40, nullptr},
        {"claude", "unpriced", json::object(), {1000, 0, 0, 0}, 0, 0, nullptr},
        {"codex", "gpt-5.2-codex", json::object(), {1'000'000, 1'000'000, 1'000'000, 0}, 0, 1.75 + 0.175 + 14, nullptr},
        {"codex", "gpt-5.2-codex", "not an object", {}, 0.25, 0.25, 0.25},
        {"cursor", "x", {{"cost_usd", 1}}, {}, 1.5, 0.5, 1.5},
    };
    for (const auto& c : cases) {
        auto a = account(c.backend, c.model, c.baseline, {c.usage, c.cost});
        EXPECT_NEAR(a.billed.cost_usd, c.billed, 1e-9) << c.backend << " " << c.baseline;
        EXPECT_EQ(a.marks.value("cost_usd", json()), c.cost_mark) << c.backend;
    }
    auto fresh = account("codex", "x", json::object(), {{5, 6, 7, 8}, 0.1});
    EXPECT_EQ(fresh.marks, (json{{"input_tokens", 5}, {"cached_input_tokens", 6}, {"output_tokens", 7}, {"cost_usd", 0.1}}));
    expect_tokens(fresh.billed, 5, 6, 7);
}

TEST(Account, RaisingTheBaseline) {
    json stored = {{"input_tokens", 500}, {"note", "kept"}};
    json marks = {{"input_tokens", 300}, {"output_tokens", 10}, {"label", "not taken"}};
    EXPECT_EQ(raise_baseline(stored, marks), (json{{"input_tokens", 500}, {"note", "kept"}, {"output_tokens", 10}}));
    EXPECT_EQ(raise_baseline(stored, marks, {"input_tokens"})["input_tokens"], 300);
    EXPECT_EQ(raise_baseline(json::array(), json{{"a", 1}}), (json{{"a", 1}}));
    EXPECT_EQ(raise_baseline(stored, "x"), stored);
    EXPECT_EQ(raise_baseline(json{{"a", "text"}}, json{{"a", 1}}), (json{{"a", 1}}));
}

TEST(Account, DiskFullQuestRunsWaitForSpace) {
    EXPECT_FALSE(waits_for_space("turn", "No space left on device"));
    EXPECT_TRUE(waits_for_space("review", "No space left on device"));
    EXPECT_TRUE(waits_for_space("followup", "write failed. Details: ENOSPC"));
    EXPECT_FALSE(waits_for_space("task", "exit status 1"));
}

}  // namespace
}  // namespace nubo::run_recording
