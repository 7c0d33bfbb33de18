// Reading back-end failures: the class a text shows, the reset time a limit names, and when
// limited work may run again.
#include "shared/src/cli_errors/cli_errors.hpp"

#include "shared/src/world/run_retry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace nubo::cli_errors {
namespace {

using namespace std::chrono_literals;

const Timestamp kNow = Timestamp(std::chrono::sys_days(std::chrono::year{2026} / 3 / 5).time_since_epoch());

TEST(CliErrors, ClassifiesInOrder) {
    struct Case {
        std::string text;
        std::optional<FailureKind> kind;
    };
    std::vector<Case> cases = {
        {"insufficient_quota", FailureKind::billing},
        {"Quota exceeded for today", FailureKind::usage_limit},
        {"HTTP 401", FailureKind::auth},
        {"error 4015", std::nullopt},
        {"port 4013 is busy", std::nullopt},
        {"401 Unauthorized", FailureKind::auth},
        {"got 403 forbidden", FailureKind::auth},
        {"missing scopes: model.request", std::nullopt},
        {"Missing scopes: api.responses.write", FailureKind::missing_scope},
        {"write failed: ENOSPC while rate limit", FailureKind::disk_full},
        {"Error: No conversation found with session ID: 'abc-123'", FailureKind::session_missing},
        {"  Vault reference for OPENAI_KEY could not be read", FailureKind::vault},
        {"env: Vault reference for X", FailureKind::vault},
        {"vault reference for x", std::nullopt},
        {"Failed: overloaded_error", FailureKind::overloaded},
        {"fetch failed", FailureKind::network},
        // Only what follows the last " Details: " is the back-end's own text.
        {"Rate limit reached. Details: prompt is too long", FailureKind::context_too_long},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto failure = classify(c.text, kNow);
        EXPECT_EQ(failure ? std::optional(failure->kind) : std::nullopt, c.kind) << c.text;
    }
}

TEST(CliErrors, ReadsResetTimes) {
    EXPECT_EQ(reset_time("Rate limit exceeded, please try again in 1 minute and 30 seconds.", kNow), kNow + 90s);
    EXPECT_EQ(reset_time("retry after 2h", kNow), kNow + 2h);
    EXPECT_EQ(reset_time("resets in 5m30s", kNow), kNow + 5min) << "the rest of the token after the unit is ignored";
    EXPECT_EQ(reset_time("Claude usage limit reached|1760000000", kNow), Timestamp(1760000000s));
    EXPECT_EQ(reset_time("limit|1760000000000", kNow), Timestamp(1760000000s)) << "read as milliseconds";
    EXPECT_EQ(reset_time("try again in a while", kNow), std::nullopt);
    EXPECT_EQ(reset_time("try again in 99999999999999999999 days", kNow), std::nullopt);
    EXPECT_EQ(reset_time("try again in 9000000000000000 days", kNow), std::nullopt) << "out of range: no time";
}

TEST(CliErrors, RetryTimes) {
    CliFailure later{FailureKind::usage_limit, kNow + 7h};
    EXPECT_EQ(later.retry_at(kNow), kNow + 6h);
    CliFailure soon{FailureKind::usage_limit, kNow + 10min};
    EXPECT_EQ(soon.retry_at(kNow), kNow + 10min + 30s);
    EXPECT_EQ((CliFailure{FailureKind::rate_limited, std::nullopt}.retry_at(kNow)), kNow + 5min);
    EXPECT_EQ((CliFailure{FailureKind::usage_limit, kNow - 1h}.retry_at(kNow)), kNow + 30min);
    EXPECT_EQ((CliFailure{FailureKind::network, std::nullopt}.retry_at(kNow)), std::nullopt);
}

TEST(CliErrors, LostSessions) {
    EXPECT_EQ(lost_session_shape("Error: No conversation found with session ID: 'abc-123'"), LostSession{"abc-123"});
    EXPECT_EQ(lost_session_shape("session not found: xyz"), std::nullopt);
    EXPECT_EQ(lost_session_shape("Session not found: ses_9"), LostSession{"ses_9"});
    EXPECT_EQ(lost_session_shape("Cursor chat Ab1 was not found on this device"), LostSession{"Ab1"});
    EXPECT_EQ(lost_session_shape("Resource not found: /api/session/1"), LostSession{});
}

TEST(CliErrors, LimitRetryAt) {
    auto before = core::now();
    auto paused = world::limit_retry_at("run failed: Paused while Nubo restarted for an update (again)");
    ASSERT_TRUE(paused);
    EXPECT_GE(*paused, before);
    EXPECT_LE(*paused, core::now());
    auto limited = world::limit_retry_at("Too many requests");
    ASSERT_TRUE(limited);
    EXPECT_GE(*limited, before + 5min);
    EXPECT_EQ(world::limit_retry_at("exit status 1"), std::nullopt);
    EXPECT_EQ(world::limit_retry_at(""), std::nullopt);
}

}  // namespace
}  // namespace nubo::cli_errors
