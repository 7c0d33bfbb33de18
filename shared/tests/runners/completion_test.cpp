// The completion a runner reports, its usage and tool timings: exact writing, strict reading and
// the hash that recognises a repeated post.
#include "shared/src/runners/completion.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace nubo::runners {
namespace {

using core::json::read;
using core::json::to_text;

constexpr const char* kBare =
    R"({"output":"","session_id":null,"cost_usd":0.0,"exit_code":0,)"
    R"("usage":{"input_tokens":0,"cached_input_tokens":0,"output_tokens":0},"error":null,"workspace_key":"w",)"
    R"("pr_url":null,"pr_number":null,"publish_pr_state":null,"checkpoint":null})";

TEST(RunnerCompletion, WritesBackInItsOwnOrder) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"the bare minimum, an unknown key dropped", R"({"output":"","exit_code":0,"workspace_key":"w","zzz":1})", kBare},
        {"nulls and missing keys read alike",
         R"({"workspace_key":"w","exit_code":0,"output":"","pr_number":null,"checked_pr_url":null,"context_sent":null})",
         kBare},
        {"a whole cost is written as a float", R"({"output":"","exit_code":-1,"workspace_key":"w","cost_usd":2})",
         std::string(kBare).replace(std::string(kBare).find("0.0,\"exit_code\":0"), 17, "2.0,\"exit_code\":-1")},
        {"every key, retryable between checkpoint and work_summary",
         R"({"published_head":"abc","context_sent":{"skills":"s","instructions":"i"},"work_summary":"did",)"
         R"("retryable":true,"steered":["0B5C2D6E-8F1A-4C3B-9D2E-7A6B5C4D3E2F"],"checkpoint":"cp",)"
         R"("publish_pr_checked_at":"2026-03-05T01:00:00.250+01:00","checked_pr_url":"https://x/pull/1",)"
         R"("publish_pr_state":"replaced","pr_number":7,"pr_url":"https://x/pull/7","workspace_key":"w","error":"e",)"
         R"("usage":{"context_tokens":4,"output_tokens":3,"cached_input_tokens":2,"input_tokens":1},"exit_code":1,)"
         R"("cost_usd":0.125,"session_id":"s","output":"o"})",
         R"({"output":"o","session_id":"s","cost_usd":0.125,"exit_code":1,)"
         R"("usage":{"input_tokens":1,"cached_input_tokens":2,"output_tokens":3,"context_tokens":4},"error":"e",)"
         R"("workspace_key":"w","pr_url":"https://x/pull/7","pr_number":7,"publish_pr_state":"replaced",)"
         R"("checked_pr_url":"https://x/pull/1","publish_pr_checked_at":"2026-03-05T00:00:00.250Z","checkpoint":"cp",)"
         R"("steered":["0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f"],"retryable":true,"work_summary":"did",)"
         R"("context_sent":{"instructions":"i","skills":"s"},"published_head":"abc"})"},
        {"false, empty and zero are left out",
         R"({"output":"","exit_code":0,"workspace_key":"w","retryable":false,"steered":[],)"
         R"("usage":{"input_tokens":10,"context_tokens":0}})",
         std::string(kBare).replace(std::string(kBare).find("\"input_tokens\":0"), 16, "\"input_tokens\":10")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = read<RunnerCompletion>(c.in);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(done->to_text(), c.out);
        EXPECT_EQ(read<RunnerCompletion>(c.out).value(), *done);
        EXPECT_EQ(done->to_value(), nlohmann::json::parse(c.out));
    }
}

TEST(RunnerCompletion, RefusesWithThePathOfTheFailingValue) {
    struct Case {
        const char* in;
        const char* message;
    } cases[] = {
        {R"({"output":"","workspace_key":"w"})", "$: missing field \"exit_code\" at line 1, column 1"},
        {R"({"workspace_key":"w"})", "$: missing field \"output\" at line 1, column 1"},
        // A value of the wrong type is named before a missing key.
        {R"({"cost_usd":"1"})", "$.cost_usd: expected a number, found a string at line 1, column 13"},
        {R"({"output":"","exit_code":3000000000,"workspace_key":"w"})",
         "$.exit_code: expected an integer from -2147483648 to 2147483647, found 3000000000 at line 1, column 26"},
        {R"({"output":"","exit_code":1.0,"workspace_key":"w"})",
         "$.exit_code: expected an integer, found 1.0 at line 1, column 26"},
        {R"({"output":"","exit_code":0,"workspace_key":"w","usage":{"output_tokens":"1"}})",
         "$.usage.output_tokens: expected an integer, found a string at line 1, column 73"},
        {R"({"output":"","exit_code":0,"workspace_key":"w","usage":{"input_tokens":-1}})",
         "$.usage.input_tokens: expected an integer from 0 to 18446744073709551615, found -1 at line 1, column 72"},
        {R"({"output":"","exit_code":0,"workspace_key":"w","usage":null})",
         "$.usage: expected an object, found null at line 1, column 56"},
        {R"({"output":"","exit_code":0,"workspace_key":"w","steered":null})",
         "$.steered: expected an array, found null at line 1, column 58"},
        {R"({"output":"","exit_code":0,"workspace_key":"w","steered":["x"]})",
         "$.steered[0]: expected a UUID, found a string that is not one at line 1, column 59"},
        {R"({"output":"","exit_code":0,"workspace_key":"w","retryable":null})",
         "$.retryable: expected a boolean, found null at line 1, column 60"},
        {R"({"output":"","exit_code":0,"workspace_key":"w","context_sent":{"skills":1}})",
         "$.context_sent.skills: expected a string, found an integer at line 1, column 73"},
        {R"({"output":"","output":"x","exit_code":0,"workspace_key":"w"})",
         "$.output: duplicate field `output` at line 1, column 14"},
        {R"({"output":"","exit_code":0,"workspace_key":"w"} {})",
         "$: trailing characters after the value at line 1, column 49"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = read<RunnerCompletion>(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(RunnerCompletion, HashIsTakenOverItsOwnWriting) {
    auto a = read<RunnerCompletion>(R"({"output":"done","exit_code":0,"workspace_key":"w","cost_usd":0.5,)"
                                     R"("usage":{"input_tokens":3,"output_tokens":4}})");
    auto b = read<RunnerCompletion>(R"({"usage":{"output_tokens":4,"input_tokens":3,"later":true},"cost_usd":0.50,)"
                                     R"("workspace_key":"w","from_a_newer_runner":[1],"exit_code":0,"output":"done"})");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_EQ(a->hash().size(), 32u);
    auto c = *a;
    c.output = "done.";
    EXPECT_NE(c.hash(), a->hash());
}

TEST(RunnerCompletion, UsageTextsAndToolTimings) {
    auto usage = read<RunnerUsage>(R"({"output_tokens":5,"extra":"x"})");
    ASSERT_TRUE(usage);
    EXPECT_EQ(*usage, (RunnerUsage{0, 0, 5, 0}));
    EXPECT_EQ(to_text(RunnerUsage{1, 2, 3, 4}),
              R"({"input_tokens":1,"cached_input_tokens":2,"output_tokens":3,"context_tokens":4})");

    auto timing = read<ToolTiming>(R"({"durationMs":20,"id":"call-1","startedAtMs":1700000000000})");
    ASSERT_TRUE(timing);
    EXPECT_EQ(to_text(*timing), R"({"id":"call-1","startedAtMs":1700000000000,"durationMs":20})");
    auto week_and_a_ms = read<ToolTiming>(R"({"id":"t","startedAtMs":1,"durationMs":604800001})");
    ASSERT_TRUE(week_and_a_ms);
    EXPECT_FALSE(week_and_a_ms->valid());

    struct Case {
        const char* in;
        const char* message;
    } refused[] = {
        {R"({"id":"t","startedAtMs":1,"durationMs":2,"tool":"x"})",
         "$.tool: unknown field \"tool\", expected \"id\", \"startedAtMs\", \"durationMs\" at line 1, column 49"},
        {R"({"id":"t","startedAtMs":1})", "$: missing field \"durationMs\" at line 1, column 1"},
        {R"({"id":"t","startedAtMs":1,"durationMs":2,"id":"u"})", "$.id: duplicate field `id` at line 1, column 42"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.in);
        auto r = read<ToolTiming>(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

}  // namespace
}  // namespace nubo::runners
