// Why a run ended without its result, and what follows for its retry.
#include "shared/src/run_causes/diagnosis.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

namespace nubo::run_causes {
namespace {

using namespace std::chrono_literals;

const Timestamp kNow = Timestamp(std::chrono::sys_days(std::chrono::year{2026} / 3 / 5).time_since_epoch());

TEST(Diagnose, Outcomes) {
    struct Case {
        std::string kind;
        std::optional<std::string> tail;
        std::int64_t turns;
        bool timed_out;
        std::string output;
        Cause cause;
        std::optional<std::string> failure;
        std::string stage, reason;
    } cases[] = {
        {"review", std::nullopt, 3, false, "", Cause::no_verdict, std::nullopt, "review",
         "It worked for 3 steps but ended without a verdict."},
        {"task", "   ", 0, true, "done?", Cause::no_report, std::nullopt, "report",
         "It worked for 0 steps but ended without the report block."},
        {"task", std::nullopt, 0, false, "  ", Cause::never_started, std::nullopt, "start",
         "The CLI exited at once without doing anything."},
        {"task", "Run failed Details: step one Details: disk is full", 0, false, "", Cause::never_started,
         std::nullopt, "start", "The CLI stopped before its first step: disk is full"},
        {"task", "\n  \n  boom  \nmore", 2, false, "", Cause::cli_error, std::nullopt, "run",
         "The CLI stopped with an error after 2 steps: boom"},
        {"task", "Details: ", 0, false, "", Cause::never_started, std::nullopt, "start",
         "The CLI stopped before its first step: Details:"},
        {"publish", "fatal: could not read from remote", 0, false, "", Cause::never_started, std::nullopt, "publish",
         "Its workspace could not be prepared: fatal: could not read from remote"},
        {"task", "Stopped by the owner. Nothing more.", 4, false, "", Cause::stopped, std::nullopt, "run",
         "the owner stopped it."},
        {"task", "Stopped by Stopped by Ann", 0, false, "", Cause::stopped, std::nullopt, "start", "Ann stopped it."},
        {"task", "run failed: Paused while Nubo restarted for an update", 0, true, "", Cause::never_started, "update",
         "start", "Nubo restarted for an update, so it picks up where it left off."},
        {"task", "killed", 1, true, "", Cause::timed_out, std::nullopt, "run", "It ran out of time before it finished."},
        {"task", "runner lease expired", 0, false, "", Cause::never_started, "runner", "start",
         "The device running it went offline or lost contact with the Nubo."},
        {"task", "The device was asleep", 2, false, "", Cause::cli_error, "runner", "run",
         "The device running it went to sleep or offline, so the run was lost."},
        {"task", "Agent moved to another device", 2, false, "", Cause::cli_error, "runner", "run",
         "The agent was moved to another device while it ran."},
        {"task", "Updates were rejected: it has commits but no history in common with main", 5, false, "",
         Cause::cli_error, std::nullopt, "publish",
         "Updates were rejected: it has commits but no history in common with main"},
        {"publish", unrelated_history_error("develop"), 3, false, "", Cause::cli_error, std::nullopt, "publish",
         unrelated_history_error("develop")},
        {"task", "Details: fetch failed", 0, false, "", Cause::cli_error, "network", "start",
         "The execution device could not reach the model provider. Check its connection, then retry."},
        {"review", "x " + std::string(201, 'y'), 1, false, "", Cause::cli_error, std::nullopt, "review",
         "The CLI stopped with an error after 1 steps: x " + std::string(198, 'y') + "..."},
    };
    for (const auto& c : cases) {
        auto d = diagnose({c.kind, c.output, c.tail, c.turns, c.timed_out}, kNow);
        EXPECT_EQ(d.cause, c.cause) << c.tail.value_or("-");
        EXPECT_EQ(d.failure, c.failure) << c.tail.value_or("-");
        EXPECT_EQ(d.stage, c.stage) << c.tail.value_or("-");
        EXPECT_EQ(d.reason, c.reason) << c.tail.value_or("-");
        EXPECT_EQ(d.turns, c.turns);
    }
    auto limited = diagnose({"task", "", "Rate limit exceeded, please try again in 1 minute and 30 seconds.", 0, false}, kNow);
    EXPECT_EQ(limited.failure, "rate_limited");
    EXPECT_EQ(limited.resets_at, kNow + 90s);
}

TEST(Diagnose, UnrelatedHistory) {
    EXPECT_EQ(unrelated_history_error("main"),
              "The quest branch has commits but no history in common with main; nothing was published, rebase it "
              "onto the new base.");
}

TEST(Diagnose, RetriesAndTransience) {
    auto limit = [](std::optional<Timestamp> reset) {
        Diagnosis d;
        d.cause = Cause::cli_error;
        d.failure = "usage_limit";
        d.resets_at = reset;
        return d;
    };
    EXPECT_EQ(limit(kNow + 2h).retry_at(kNow), kNow + 2h + 30s);
    EXPECT_EQ(limit(kNow + 7h).retry_at(kNow), kNow + 6h);
    EXPECT_EQ(limit(std::nullopt).retry_at(kNow), kNow + 30min);
    Diagnosis update{.cause = Cause::never_started, .failure = "update"};
    EXPECT_EQ(update.retry_at(kNow), kNow);
    EXPECT_TRUE(update.for_update());
    EXPECT_EQ(Diagnosis{}.retry_at(kNow), kNow + 20s);

    auto device_lost = diagnose({"task", "", "lease expired", 0, false}, kNow);
    EXPECT_TRUE(device_lost.transient());
    EXPECT_TRUE(diagnose({"task", "", "lease expired", 2, false}, kNow).transient());
    EXPECT_FALSE((Diagnosis{.cause = Cause::cli_error, .failure = "auth"}.transient()));
    EXPECT_FALSE((Diagnosis{.cause = Cause::cli_error}.transient()));
    EXPECT_FALSE((Diagnosis{.cause = Cause::timed_out}.transient()));
}

TEST(Diagnose, StoredFormAndPayload) {
    Diagnosis d{.cause = Cause::cli_error, .failure = "rate_limited", .stage = "run", .reason = "r", .turns = 2,
                .duration_secs = 9, .tail = "t", .auto_retried = true, .resets_at = kNow};
    auto stored = d.to_json();
    EXPECT_EQ(stored.size(), 9u);
    EXPECT_EQ(stored["resets_at"], "2026-03-05T00:00:00Z");
    auto back = core::json::read_value<Diagnosis>(stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->to_json(), stored);

    // Three keys read; all nine are written back, in order.
    constexpr const char* kSparse =
        R"({"cause":"stopped","failure":null,"stage":"start","reason":"x","turns":0,"duration_secs":0,"tail":"",)"
        R"("auto_retried":false,"resets_at":null})";
    for (const char* in : {R"({"reason": "x", "stage": "start", "cause": "stopped", "extra": 1})",
                           R"({"cause": {"stopped": null}, "stage": "start", "reason": "x"})",
                           R"(["stopped", null, "start", "x"])", R"(["stopped", null, "start", "x", 0, 0, ""])"}) {
        SCOPED_TRACE(in);
        auto sparse = core::json::read<Diagnosis>(in);
        ASSERT_TRUE(sparse) << sparse.error().message();
        EXPECT_EQ(core::json::to_text(*sparse), kSparse);
    }
    EXPECT_EQ(core::json::to_text(d),
              R"({"cause":"cli_error","failure":"rate_limited","stage":"run","reason":"r","turns":2,"duration_secs":9,)"
              R"("tail":"t","auto_retried":true,"resets_at":"2026-03-05T00:00:00Z"})");

    struct Case {
        const char* in;
        const char* message;
    } refused[] = {
        {R"({"cause":"Stopped","stage":"start","reason":"x"})",
         "$.cause: unknown variant \"Stopped\", expected one of \"never_started\", \"cli_error\", \"no_report\", "
         "\"no_verdict\", \"timed_out\", \"stopped\" at line 1, column 10"},
        {R"({"cause":3,"stage":"start","reason":"x"})",
         "$.cause: expected a string, found an integer at line 1, column 10"},
        {R"({"cause":{"stopped":1},"stage":"start","reason":"x"})",
         "$.cause: expected a cause name, or an object whose one key is a cause name holding null at line 1, "
         "column 10"},
        {R"({"cause":"stopped","reason":"x"})", "$: missing field \"stage\" at line 1, column 1"},
        {R"({"cause":"stopped","stage":"start","reason":"x","turns":null})",
         "$.turns: expected an integer, found null at line 1, column 57"},
        {R"({"cause":"stopped","stage":"start","reason":"x","cause":"stopped"})",
         "$.cause: duplicate field `cause` at line 1, column 49"},
        {R"(["stopped", null, "start"])", "$: missing field \"reason\" at line 1, column 1"},
        {R"(["stopped", null, "start", "x", 0, 0, "", false, null, 1])",
         "$: expected at most 9 values, found 10 at line 1, column 1"},
        {R"("stopped")", "$: expected an object or an array, found a string at line 1, column 1"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.in);
        auto r = core::json::read<Diagnosis>(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }

    nlohmann::json error = {{"message", "boom"}, {"reason", "old"}};
    d.merge_into(error);
    EXPECT_EQ(error, (nlohmann::json{{"message", "boom"}, {"cause", "cli_error"}, {"reason", "r"}, {"stage", "run"},
                                     {"turns", 2}, {"duration_secs", 9}, {"tail", "t"}, {"auto_retried", true}}));
    nlohmann::json list = nlohmann::json::array();
    d.merge_into(list);
    EXPECT_EQ(list, nlohmann::json::array());
}

TEST(Diagnose, TailText) {
    auto with_break_at = [](std::size_t at) {
        std::string text(1500, 'a');
        text[500 + at] = '\n';
        return text;
    };
    EXPECT_EQ(tail_text({with_break_at(100)}), std::string(899, 'a'));
    EXPECT_EQ(tail_text({with_break_at(600)}), with_break_at(600).substr(500));
    EXPECT_EQ(tail_text({"  one ", "", " \n ", "two"}), "one\ntwo");
    EXPECT_TRUE(update_pause("x Paused while Nubo restarted for an update"));
    EXPECT_FALSE(update_pause("paused while nubo restarted for an update"));
}

}  // namespace
}  // namespace nubo::run_causes
