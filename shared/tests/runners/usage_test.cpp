// The bounds every runner report keeps, and a report measured against the running totals.
#include "shared/src/runners/pr_urls.hpp"
#include "shared/src/runners/usage.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace nubo::runners {
namespace {

TEST(RunnerReports, CountsAndCostsWithinBounds) {
    EXPECT_TRUE((RunnerUsage{100'000'000'000, 100'000'000'000, 100'000'000'000, 100'000'000'000}.plausible()));
    EXPECT_FALSE((RunnerUsage{0, 0, 0, 100'000'000'001}.plausible()));
    for (double ok : {0.0, -0.0, 100000.0}) EXPECT_TRUE(plausible_cost(ok)) << ok;
    for (double bad : {100000.000001, -0.01, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_FALSE(plausible_cost(bad)) << bad;
}

TEST(RunnerReports, PullRequestAddresses) {
    struct Case {
        std::string url;
        bool ok;
    } cases[] = {
        {"https://github.com/a/b/pull/7", true},
        {"https://x/pull/abc/pull/7", true},
        {"https:/", false},
        {"https://x/pull/" + std::string(497, '1'), true},
        {"https://x/pull/" + std::string(498, '1'), false},
        {"HTTPS://github.com/a/b/pull/7", false},
        {"https://github.com/a/b\t/pull/7", false},
        {"https://github.com/a\xC2\xA0" "b/pull/7", false},
        {"https://github.com/a/b/pull/7a", false},
        {"https://github.com/a/b/pull/", false},
        {"https://github.com/a/b\"/pull/7", false},
    };
    for (const auto& c : cases) EXPECT_EQ(plausible_pr_url(c.url), c.ok) << c.url;

    EXPECT_TRUE(pr_url_matches("https://github.com/acme/widget/pull/5", "Acme/Widget", 5));
    EXPECT_FALSE(pr_url_matches("https://github.com/acme/widget/pull/5", "Acme/Widget", 6));
    EXPECT_FALSE(pr_url_matches("https://gitlab.com/acme/widget/pull/5", "acme/widget", 5));
    EXPECT_FALSE(pr_url_matches("https://github.com/acme/widget/pull/5", "acme/widge", 5));
}

TEST(RunnerReports, ToolTimings) {
    struct Case {
        ToolTiming timing;
        bool ok;
    } cases[] = {
        {{std::string(200, 'x'), 1, 0}, true},
        {{std::string(199, 'x') + "\xC3\xA9", 1, 0}, true},
        {{std::string(201, 'x'), 1, 0}, false},
        {{"   ", 1, 0}, false},
        {{"a\x01", 1, 0}, false},
        {{"a\xC2\x85", 1, 0}, false},
        {{"t", 0, 0}, false},
        {{"t", 1, 604'800'000}, true},
        {{"t", 1, 604'800'001}, false},
        {{"t", 9'007'199'254'740'991, 0}, true},
        {{"t", 9'007'199'254'740'991, 1}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.timing.valid(), c.ok) << c.timing.id.size() << " " << c.timing.started_at_ms;
}

TEST(RunnerReports, UsageSinceTheRunningTotals) {
    using nlohmann::json;
    struct Case {
        json baseline;
        RunnerUsage now, want;
        bool afresh;
    } cases[] = {
        {{{"input_tokens", 1000}}, {1200, 0, 0, 9}, {200, 0, 0, 9}, false},
        {{{"input_tokens", 5000}, {"cached_input_tokens", 3000}, {"output_tokens", 2000}},
         {1000, 2000, 1000, 0}, {1000, 2000, 1000, 0}, true},
        {{{"input_tokens", 5000}, {"cached_input_tokens", 3000}, {"output_tokens", 2000}},
         {1000, 3000, 2000, 0}, {0, 0, 0, 0}, false},
        {{{"input_tokens", 4000}, {"output_tokens", 0}}, {1000, 2000, 3000, 0}, {0, 2000, 3000, 0}, false},
        // Only whole non-negative numbers are totals.
        {{{"input_tokens", 10.0}, {"cached_input_tokens", -3}, {"output_tokens", "9"}}, {5, 5, 5, 0}, {5, 5, 5, 0}, false},
        {json::array({1, 2}), {5, 5, 5, 0}, {5, 5, 5, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.now.since(c.baseline), c.want) << c.baseline;
        EXPECT_EQ(c.now.counts_afresh(c.baseline), c.afresh) << c.baseline;
    }
    json kept = {{"cost_usd", 1.5}, {"input_tokens", 7}};
    RunnerUsage{1, 2, 3, 4}.record(kept);
    EXPECT_EQ(kept, (json{{"cost_usd", 1.5}, {"input_tokens", 1}, {"cached_input_tokens", 2}, {"output_tokens", 3}}));
    json replaced = "text";
    RunnerUsage{1, 2, 3, 4}.record(replaced);
    EXPECT_EQ(replaced, (json{{"input_tokens", 1}, {"cached_input_tokens", 2}, {"output_tokens", 3}}));
}

}  // namespace
}  // namespace nubo::runners
