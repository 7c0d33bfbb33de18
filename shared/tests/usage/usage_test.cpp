// The usage report's records: failures grouped by cause, token-only rows priced, and the JSON
// forms in their order.
#include "shared/src/usage/usage.hpp"

#include <nlohmann/json.hpp>

#include "core/json/writer.hpp"

#include <gtest/gtest.h>

namespace nubo::usage {
namespace {

FailureSample failed(std::string agent, std::string status, std::optional<std::string> error) {
    return FailureSample{.agent = std::move(agent), .kind = "task", .status = std::move(status), .error = std::move(error)};
}

TEST(UsageFailures, CausesAreReadFromStatusAndText) {
    const std::pair<FailureSample, std::string> cases[] = {
        {failed("a", "timed_out", "usage limit reached"), "time_limit"},
        {failed("a", "failed", "the job timed out"), "time_limit"},
        {failed("a", "failed", "Timed out waiting"), "other"},
        {failed("a", "failed", "Runner lease lost"), "runner"},
        {failed("a", "failed", "missing report"), "missing_report"},
        {failed("a", "failed", "Cancelled by user"), "stopped"},
        {failed("a", "failed", std::nullopt), "other"},
        {failed("a", "failed", "Rate limit exceeded, try again later"), "rate_limited"},
    };
    for (const auto& [sample, cause] : cases) {
        auto groups = group_failures({sample});
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].cause, cause) << sample.error.value_or("(none)");
    }
}

TEST(UsageFailures, GroupsCountAndKeepTheirFirstExample) {
    auto groups = group_failures({failed("b", "failed", "Runner lease lost first"), failed("a", "failed", "odd"),
                                  failed("b", "failed", "runner gone"), failed("c", "failed", "odd")});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].agent, "b");
    EXPECT_EQ(groups[0].count, 2);
    EXPECT_EQ(groups[0].example, "Runner lease lost first");
    EXPECT_EQ(groups[1].agent, "a") << "equal counts keep the order of their keys";
    EXPECT_EQ(groups[2].agent, "c");
    EXPECT_EQ(group_failures({failed("a", "failed", std::string(300, 'x'))})[0].example.size(), 160u);
}

TEST(UsageRows, OnlyTokenOnlyBackEndsWithoutDollarsAreEstimated) {
    UsageRow codex{.cli = "codex", .model = "gpt-5.2-codex", .input_tokens = 1'000'000, .output_tokens = 100'000};
    auto priced = estimate_unpriced(codex);
    EXPECT_TRUE(priced.estimated);
    EXPECT_DOUBLE_EQ(priced.cost_usd, 1.75 + 1.4);

    auto claude = codex;
    claude.cli = "claude";
    EXPECT_FALSE(estimate_unpriced(claude).estimated);
    auto paid = codex;
    paid.cost_usd = 0.5;
    EXPECT_EQ(estimate_unpriced(paid).cost_usd, 0.5);
    auto unknown = codex;
    unknown.cli = "cursor";
    unknown.model = "no-such-model";
    EXPECT_FALSE(estimate_unpriced(unknown).estimated);
}

TEST(UsageRows, TheReportWritesItsKeysInOrder) {
    UsageReport report{.days = 7,
                       .rows = {UsageRow{.agent = "Ada", .cost_usd = 1.5, .avg_secs = 2.0}},
                       .quests = {QuestCost{.title = "q", .runs = 1}},
                       .failures = {FailureGroup{.agent = "Ada", .cause = "other", .count = 1}}};
    auto doc = nlohmann::ordered_json::parse(core::json::to_text(report));
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"days", "rows", "quests", "failures"}));
    std::vector<std::string> row_keys;
    for (const auto& [k, v] : doc["rows"][0].items()) row_keys.push_back(k);
    EXPECT_EQ(row_keys, (std::vector<std::string>{"agent_id", "agent", "agent_cli", "agent_model", "cli", "model", "kind",
                                                  "runs", "completed", "failed", "timed_out", "cost_usd", "input_tokens",
                                                  "cached_input_tokens", "output_tokens", "avg_secs", "max_secs",
                                                  "estimated"}));
    EXPECT_TRUE(doc["rows"][0]["max_secs"].is_null());
    EXPECT_TRUE(doc["quests"][0]["time_limit_secs"].is_null());
    EXPECT_EQ(doc["failures"][0].dump(), R"({"agent":"Ada","kind":"","cause":"other","count":1,"example":""})");
}

TEST(UsageText, TokensRoundHalvesToEven) {
    std::pair<std::int64_t, const char*> cases[] = {{0, "0"},         {999, "999"},         {-5, "-5"},
                                                    {1000, "1k"},     {1500, "2k"},         {2500, "2k"},
                                                    {999999, "1000k"}, {1000000, "1.0M"},   {1250000, "1.2M"},
                                                    {12345678, "12.3M"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(tokens(count), text) << count;
}

TEST(UsageText, TheReportReadsCostliestFirst) {
    EXPECT_EQ(render(UsageReport{.days = 3, .quests = {QuestCost{.title = "q"}}}), "No runs in the last 3 days.");
    UsageReport report{
        .days = 7,
        .rows = {UsageRow{.agent = "Bo", .agent_cli = "claude", .agent_model = "m", .cli = "claude", .model = "m",
                          .kind = "turn", .runs = 2, .completed = 2, .cost_usd = 1, .input_tokens = 1500, .avg_secs = 59.6,
                          .max_secs = 150},
                 UsageRow{.agent = "Ada", .agent_cli = "codex", .agent_model = "x", .cli = "codex", .model = "x",
                          .kind = "task", .runs = 1, .failed = 1, .cost_usd = 3, .output_tokens = 10}},
        .quests = {QuestCost{.task_id = *core::parse_uuid("1a2b3c4d-0000-4000-8000-000000000000"),
                             .title = std::string(100, 't'), .status = "done", .agent = "Ada", .runs = 1,
                             .cost_usd = 3, .time_limit_secs = 5400}},
    };
    auto text = render(report);
    EXPECT_TRUE(text.starts_with("Last 7 days: $4.00 over 3 runs, 1 failed or timed out. Claude and omp")) << text;
    auto ada = text.find("- Ada (now codex/x): $3.00, 75% of spend\n    task codex/x: 1 runs 0/1/0, $3.00, 0/0/10, avg - max -\n");
    auto bo = text.find("- Bo (now claude/m): $1.00, 25% of spend\n    turn claude/m: 2 runs 2/0/0, $1.00, 2k/0/0, avg 60s max 2m\n");
    EXPECT_TRUE(ada != std::string::npos && bo != std::string::npos && ada < bo) << text;
    EXPECT_TRUE(text.ends_with("\nCostliest quests:\n- 1a2b3c4d " + std::string(70, 't') +
                               " (Ada, done): $3.00 over 1 runs, 0 failed, limit 90m\n"))
        << text;
}

}  // namespace
}  // namespace nubo::usage
