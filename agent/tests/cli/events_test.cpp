// What back-end readers make of a program's output: summaries, session ids, tool timings, usage.
#include "agent/src/cli/events.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace nubo::cli {
namespace {

using nlohmann::json;

TEST(StreamEvents, UsageSumAndItsJson) {
    std::vector<Usage> parts = {{10, 2, 5, 100}, {1, 0, 1, 300}};
    EXPECT_EQ(Usage::sum(parts), (Usage{11, 2, 6, 300}));
    EXPECT_EQ(Usage::sum({}), Usage{});
    EXPECT_EQ((Usage{1, 2, 3, 4}).to_json(),
              R"({"input_tokens":1,"cached_input_tokens":2,"output_tokens":3,"context_tokens":4})");
}

TEST(StreamEvents, ToolTimingsKeepTheFirstStartAndOnlyReportableIds) {
    ToolTimings timings;
    timings.start("call-1", "Bash");
    timings.start("call-1", "Read");
    EXPECT_EQ(timings.tool("call-1"), "Bash");
    auto done = timings.finish("call-1");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->name, "Bash");
    EXPECT_GT(done->started_at_ms, 1'600'000'000'000u);
    EXPECT_EQ(timings.finish("call-1"), std::nullopt);

    for (std::string id : {std::string(201, 'x'), std::string("  "), std::string("a\x01")}) {
        timings.start(id, "Bash");
        EXPECT_EQ(timings.tool(id), std::nullopt) << id.size();
    }
    EXPECT_TRUE((timings.start(std::string(200, 'x'), "Bash"), timings.tool(std::string(200, 'x'))));
    for (std::size_t i = 0; i < ToolTimings::kMaxOpen + 5; ++i) timings.start("c" + std::to_string(i), "T");
    EXPECT_EQ(timings.tool("c1025"), std::nullopt) << "at most 1024 open calls";
    timings.clear();
    EXPECT_EQ(timings.tool("c1"), std::nullopt);

    OpenTools open;
    open.start("a");
    auto first = open.started("a");
    open.start("a");
    EXPECT_EQ(open.started("a"), first);
    open.finish("a");
    EXPECT_EQ(open.started("a"), std::nullopt);
}

TEST(StreamEvents, SessionIdFromTheFirstEvent) {
    auto init = json::parse(R"({"type":"system","subtype":"init","session_id":"s-1"})");
    EXPECT_EQ(session_id_from_init("claude", init), "s-1");
    EXPECT_EQ(session_id_from_init("cursor", init), "s-1");
    EXPECT_EQ(session_id_from_init("codex", init), std::nullopt);
    EXPECT_EQ(session_id_from_init("codex", json::parse(R"({"type":"thread.started","thread_id":"t-1"})")), "t-1");
    EXPECT_EQ(session_id_from_init("claude", json::parse(R"({"type":"system","subtype":"init","session_id":7})")),
              std::nullopt);
    EXPECT_EQ(session_id_from_init("omp", init), std::nullopt);
}

TEST(StreamEvents, ToolSummaries) {
    struct In {
        std::string tool, input, want;
    } inputs[] = {
        {"Grep", R"({"pattern":"foo","path":"/a/b/c/d.rs"})", "\"foo\" in …/b/c/d.rs"},
        {"Grep", R"({"pattern":"foo"})", "\"foo\""},
        {"Grep", R"({"path":7})", "\"\""},
        {"Read", R"({"file_path":"/x/y/z/w.txt"})", "…/y/z/w.txt"},
        {"Write", R"({})", ""},
        {"Bash", R"({"command":"ls -la"})", "ls -la"},
        {"bash", R"({"command":"ls -la"})", ""},
        {"Agent", R"({})", "subagent"},
        {"Glob", R"({"pattern":"**/*.rs"})", "**/*.rs"},
    };
    for (const auto& c : inputs) EXPECT_EQ(summarize_tool_input(c.tool, json::parse(c.input)), c.want) << c.input;

    struct Out {
        std::string result, want;
    } outputs[] = {
        {R"([" a ", "", {"text":"b"}])", "a\nb"},
        {R"({"content":[], "output":"done"})", "done"},
        {R"({"text":"  "})", ""},
        {R"({"other":1})", R"({"other":1})"},
        {"null", ""},
        {"true", "true"},
        {"3.5", "3.5"},
    };
    for (const auto& c : outputs) EXPECT_EQ(summarize_tool_output(json::parse(c.result)), c.want) << c.result;
}

TEST(StreamEvents, ElapsedTimesAsPsPrintsThem) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> want;
    } cases[] = {{"05:03", 303}, {"1-00:00:01", 86'401}, {"2:03:04", 7'384}, {"+1-+0:05", 86'405}, {"42", 42},
                 {"", std::nullopt}, {"1:x", std::nullopt}, {"-1:00", std::nullopt}, {"+-1:00", std::nullopt},
                 {"1::00", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(elapsed_secs(c.text), c.want) << c.text;
}

TEST(StreamEvents, RedactedAndClipped) {
    redaction::Redactor r(std::vector<std::string>{"sk-secret-1"});
    std::string long_input(500, 'i');
    auto call = std::get<stream::ToolCall>(redacted_clip(stream::ToolCall{"Bash", long_input}, r, 4000));
    EXPECT_EQ(call.input.size(), 120u);
    call = std::get<stream::ToolCall>(redacted_clip(stream::ToolCall{"Bash", long_input}, r, 50));
    EXPECT_EQ(call.input.size(), 50u);
    auto text = std::get<stream::Text>(redacted_clip(stream::Text{"key sk-secret-1 here"}, r, 12));
    EXPECT_EQ(text.text, "key [REDACTE");
    auto timed = std::get<stream::ToolTimed>(redacted_clip(stream::ToolTimed{std::string(300, 'd'), "sk-secret-1", 5, 6}, r, 10));
    EXPECT_EQ(timed.id.size(), 200u);
    EXPECT_EQ(timed.name, "[REDACTED]");
    EXPECT_EQ(timed.started_at_ms, 5u);
    StreamEvent started = stream::SessionStarted{"sk-secret-1"};
    EXPECT_EQ(redacted_clip(started, r, 3), started) << "ids of sessions are not texts to mask";
}

}  // namespace
}  // namespace nubo::cli
