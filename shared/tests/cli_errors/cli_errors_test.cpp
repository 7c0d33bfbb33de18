// Reading back-end failures: the class a text shows, the reset time a limit names, and when
// limited work may run again.
#include "shared/src/cli_errors/cli_errors.hpp"

#include "shared/src/runs/run_rules.hpp"

#include <nlohmann/json.hpp>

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

TEST(CliErrors, ResetTimesOutsideTheDatesAreNone) {
    // Numbers above ten billion are milliseconds.
    EXPECT_EQ(reset_time("limit|253402300800000", kNow), std::nullopt) << "year 10000";
    EXPECT_EQ(reset_time("limit|253402300799000", kNow), Timestamp(253402300799s));
    EXPECT_EQ(reset_time("try again in 3000000 days", kNow), std::nullopt);
    EXPECT_EQ(reset_time("limit|9999999999999999 try again in 2m", kNow), kNow + 2min) << "then the relative form";
}

TEST(CliErrors, Summaries) {
    CliFailure limit{FailureKind::usage_limit, Timestamp(std::chrono::sys_days(std::chrono::year{2026} / 6 / 5)) + 14h + 30min + 59s};
    EXPECT_EQ(limit.summary_for("task"),
              "The CLI account hit its usage limit. It resets at Jun 5 14:30 UTC. Waiting work resumes after it "
              "resets, or switch the agent to another CLI or model.");
    EXPECT_EQ((CliFailure{FailureKind::rate_limited, std::nullopt}.summary_for(std::nullopt)),
              "The model provider is rate limiting requests. It usually clears within a few minutes.");
    auto lost = [](std::optional<std::string_view> kind) {
        auto s = CliFailure{FailureKind::session_missing, std::nullopt}.summary_for(kind);
        return s.substr(s.rfind(". ") + 2);
    };
    EXPECT_EQ(lost("turn"), "Reset the agent's context to continue in a fresh conversation.");
    EXPECT_EQ(lost("followup"), "Resume the quest to continue in a fresh conversation.");
    EXPECT_EQ(lost("direct"), "Send your message again to continue in a fresh conversation.");
    EXPECT_EQ(lost(std::nullopt), "Try again to continue in a fresh conversation.");
    EXPECT_NE((CliFailure{FailureKind::cli_missing, std::nullopt}).summary_for(std::nullopt).find(" | bash), then restart"),
              std::string::npos);
}

TEST(CliErrors, StoredErrorTexts) {
    auto described = describe_run("  Error: 529 overloaded_error  ", "task");
    EXPECT_EQ(described,
              "The model provider is overloaded or returned a server error. Retrying usually works. Details: Error: "
              "529 overloaded_error");
    EXPECT_EQ(describe(described), described) << "describing twice nests nothing";
    EXPECT_EQ(describe("exit status 1"), "exit status 1");
    EXPECT_EQ(describe(std::string(8001, 'x')), std::string(8000, 'x') + "...");
    EXPECT_EQ(error_text(std::string(8000, 'x')), std::string(8000, 'x'));
    EXPECT_EQ(clip("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9...");
    EXPECT_EQ(status_detail_run("fetch failed", "turn"),
              "The execution device could not reach the model provider. Check its connection, then retry.");
    EXPECT_EQ(status_detail_run(std::string(1001, 'y'), "turn"), std::string(1000, 'y') + "...");
    EXPECT_TRUE(is_rejected_key("Invalid API key"));
    EXPECT_TRUE(is_session_missing("No rollout found for thread id abc"));
    EXPECT_TRUE(is_context_too_long("prompt is too long: 210000 tokens"));
    EXPECT_EQ(lost_session_id("Its conversation is gone. Details: session ses_1 not found"), "ses_1");
    EXPECT_EQ(lost_session_id("Resource not found: /x/session/1"), std::nullopt);
}

TEST(CliErrors, FailurePayloads) {
    auto quest = core::new_uuid(), session = core::new_uuid();
    auto payload = failure_payload(quest, "Usage limit reached|1760000000", session, "task");
    EXPECT_EQ(payload, (nlohmann::json{{"task_id", core::to_string(quest)},
                                       {"error", "Usage limit reached|1760000000"},
                                       {"session_id", core::to_string(session)},
                                       {"run_kind", "task"},
                                       {"failure", "usage_limit"},
                                       {"resets_at", "2025-10-09T08:53:20Z"}}));
    auto plain = failure_payload(std::nullopt, "exit 1", session, "turn");
    EXPECT_TRUE(plain["task_id"].is_null());
    EXPECT_TRUE(plain["failure"].is_null());
    EXPECT_TRUE(plain["resets_at"].is_null());
}

TEST(CliErrors, LimitRetryAt) {
    auto before = core::now();
    auto paused = runs::limit_retry_at("run failed: Paused while Nubo restarted for an update (again)");
    ASSERT_TRUE(paused);
    EXPECT_GE(*paused, before);
    EXPECT_LE(*paused, core::now());
    auto limited = runs::limit_retry_at("Too many requests");
    ASSERT_TRUE(limited);
    EXPECT_GE(*limited, before + 5min);
    EXPECT_EQ(runs::limit_retry_at("exit status 1"), std::nullopt);
    EXPECT_EQ(runs::limit_retry_at(""), std::nullopt);
}

}  // namespace
}  // namespace nubo::cli_errors
