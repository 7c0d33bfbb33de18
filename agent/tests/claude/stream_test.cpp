// Claude Code's stream-json output, input lines and the steered process's state.
#include "agent/src/claude/stream.hpp"

#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace nubo::claude {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::vector<cli::StreamEvent> drain(cli::EventChannel::Receiver& rx) {
    std::vector<cli::StreamEvent> out;
    while (auto e = rx.try_recv()) out.push_back(std::move(*e));
    return out;
}

TEST(ClaudeTurnReader, ReadsATurnAndForwardsItsEvents) {
    auto [tx, rx] = cli::EventChannel::make();
    TurnReader reader(Clock::now());
    reader.expected = "auto";
    auto feed = [&](const char* line) { return reader.feed(json::parse(line), &tx); };

    EXPECT_FALSE(feed(R"({"type":"system","subtype":"init","session_id":"s1","permissionMode":"auto"})"));
    EXPECT_FALSE(feed(R"({"type":"assistant","uuid":"u1","message":{"id":"m1","usage":{"input_tokens":10,
        "cache_creation_input_tokens":5,"cache_read_input_tokens":100,"output_tokens":3},
        "content":[{"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls"}}]}})"));
    // The same message again counts its usage once, with the later numbers.
    EXPECT_FALSE(feed(R"({"type":"assistant","message":{"id":"m1","usage":{"input_tokens":20,"output_tokens":4}}})"));
    EXPECT_FALSE(feed(R"({"type":"user","uuid":"u2","message":{"content":[
        {"type":"tool_result","tool_use_id":"t1","content":"a\nb"},
        {"type":"tool_result","tool_use_id":"nope","content":"  "}]}})"));
    // After output began, a fall-back report no longer counts.
    EXPECT_FALSE(feed(R"({"type":"system","subtype":"status","permissionMode":"default"})"));
    EXPECT_TRUE(feed(R"({"type":"result","subtype":"success","is_error":false,"result":"done","session_id":"s2",
        "total_cost_usd":0.25,"num_turns":2,"duration_api_ms":-1,"usage":{"input_tokens":7,
        "cache_creation_input_tokens":1,"cache_read_input_tokens":2,"output_tokens":9}})"));

    EXPECT_EQ(reader.fallback_mode, std::nullopt);
    EXPECT_FALSE(reader.is_error);
    EXPECT_EQ(reader.timing.tool_calls, 1u);
    EXPECT_EQ(reader.timing.model_turns, 2u);
    EXPECT_EQ(reader.timing.api_ms, std::nullopt);
    auto events = drain(rx);
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0], (cli::StreamEvent{cli::stream::SessionStarted{"s1"}}));
    EXPECT_EQ(events[1], (cli::StreamEvent{cli::stream::UsageUpdate{{15, 100, 3, 115}}}));
    EXPECT_EQ(events[2], (cli::StreamEvent{cli::stream::ToolCall{"Bash", "ls"}}));
    EXPECT_EQ(events[3], (cli::StreamEvent{cli::stream::UsageUpdate{{20, 0, 4, 20}}}));
    EXPECT_EQ(events[4], (cli::StreamEvent{cli::stream::ToolResult{"Bash", "a\nb"}}));
    // Only the announced call has a timing; the blank result sends nothing.
    EXPECT_EQ(events.size(), std::holds_alternative<cli::stream::ToolTimed>(events.back()) ? 6u : 5u);

    auto result = std::move(reader).into_result(0);
    EXPECT_EQ(result.output, "done");
    EXPECT_EQ(result.session_id, "s2");
    EXPECT_EQ(result.last_message_id, "u2");
    EXPECT_DOUBLE_EQ(result.cost_usd, 0.25);
    EXPECT_EQ(result.usage, (cli::Usage{8, 2, 9, 20})) << "context of the last assistant message";
}

TEST(ClaudeTurnReader, ErrorsFallbacksAndCosts) {
    struct Case {
        const char* expected;
        std::vector<const char*> lines;
        bool is_error;
        std::optional<std::string> fallback;
        double cost;
    };
    const Case cases[] = {
        {"auto", {R"({"type":"system","subtype":"init","session_id":"s","permissionMode":"default"})"}, false, "default", 0},
        {"default", {R"({"type":"system","subtype":"init","session_id":"s","permissionMode":"default"})"}, false, {}, 0},
        {"auto", {R"({"type":"result","subtype":"error_response","result":"bad"})"}, true, {}, 0},
        {"auto", {R"({"type":"result","subtype":"error_max_turns","is_error":true})"}, false, {}, 0},
        {"auto", {R"({"type":"result","subtype":"success","is_error":true,"total_cost_usd":1})"}, true, {}, 1},
        {"auto",
         {R"({"type":"result","subtype":"success","total_cost_usd":2})", R"({"type":"result","subtype":"success"})"},
         false, {}, 0},
    };
    for (const auto& c : cases) {
        TurnReader reader(Clock::now());
        reader.expected = c.expected;
        for (auto line : c.lines) reader.feed(json::parse(line), nullptr);
        EXPECT_EQ(reader.is_error, c.is_error) << c.lines.back();
        EXPECT_EQ(reader.fallback_mode, c.fallback) << c.lines.back();
        EXPECT_DOUBLE_EQ(reader.total_cost_usd, c.cost) << c.lines.back();
    }
}

TEST(ClaudeBackground, NotesOfTheBackgroundWait) {
    auto t0 = Clock::now();
    Background b;
    b.wait_start = t0;
    b.turn_end = t0;
    b.tasks = {{"a", "build"}, {"b", "tests"}};
    const std::optional<Clock::duration> longest = 90s;

    EXPECT_EQ(b.note(t0 + 19s, longest), std::nullopt) << "a reminder waits 20 s of idleness";
    EXPECT_EQ(b.note(t0 + 20s, longest), background_note({"build", "tests"}));
    EXPECT_EQ(b.note(t0 + 30s, longest), std::nullopt) << "one note per idle spell";

    b.reminded = false;
    b.reminders = 3;
    EXPECT_EQ(b.note(t0 + 60s, longest), std::nullopt) << "three reminders at most";
    auto stop = b.note(t0 + 90s, longest);
    ASSERT_TRUE(stop);
    EXPECT_TRUE(stop->starts_with("[stop waiting]\nYour background tasks (build; tests) ran for 2 minutes, longer"))
        << *stop;
    EXPECT_TRUE(b.stop);

    Background done;
    done.wait_start = done.turn_end = t0;
    EXPECT_TRUE(done.note(t0, longest)->starts_with("[background tasks finished]\n"));
    EXPECT_EQ(done.note(t0, std::nullopt), std::nullopt);

    Background limited;
    limited.wait_start = limited.turn_end = t0;
    limited.max_turns = 2;
    limited.turns = 2;
    EXPECT_EQ(limited.note(t0 + 200s, longest), std::nullopt) << "no note once the turn limit is reached";
}

TEST(ClaudeInput, UserLinesCarryImagesAndInterruptsAreFresh) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "a.JPG") << "ab";
    std::ofstream(dir.path() / "b.tiff") << "x";
    auto line = testing::run_task(user_line("", {dir.path() / "a.JPG", dir.path() / "b.tiff"}));
    ASSERT_TRUE(line);
    EXPECT_EQ(*line,
              R"({"message":{"content":[{"text":"","type":"text"},)"
              R"({"source":{"data":"YWI=","media_type":"image/jpeg","type":"base64"},"type":"image"},)"
              R"({"source":{"data":"eA==","media_type":"image/png","type":"base64"},"type":"image"}],)"
              R"("role":"user"},"type":"user"})"
              "\n");
    auto missing = testing::run_task(user_line("x", {dir.path() / "gone.png"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().outermost(), "Failed to read image " + (dir.path() / "gone.png").string());

    auto a = json::parse(interrupt_line()), b = json::parse(interrupt_line());
    EXPECT_EQ(a["request"], (json{{"subtype", "interrupt"}}));
    EXPECT_NE(a["request_id"], b["request_id"]);
}

TEST(ClaudeSteerState, TracksTurnsToolsTasksAndReplays) {
    SteerState s(0);
    s.background.turn_end = Clock::now();
    s.track(json::parse(R"({"type":"assistant","message":{"id":"m1","content":[{"type":"tool_use","id":"t1"}]}})"));
    s.track(json::parse(R"({"type":"assistant","message":{"id":"m1"}})"));
    s.track(json::parse(R"({"type":"assistant","message":{}})"));
    EXPECT_EQ(s.background.turns, 2u);
    EXPECT_FALSE(s.background.turn_end);

    s.background.turn_end = Clock::now();
    s.track(json::parse(
        R"({"type":"assistant","parent_tool_use_id":"t1","message":{"content":[{"type":"tool_use","id":"t2"}]}})"));
    EXPECT_EQ(s.background.turns, 2u) << "a sub-agent's message is no turn";
    EXPECT_TRUE(s.background.turn_end);
    EXPECT_TRUE(s.open_tools.started("t2"));

    s.track(json::parse(R"({"type":"user","isReplay":true,"message":{"content":[{"tool_use_id":"t1"}]}})"));
    EXPECT_EQ(s.replayed, 1u);
    EXPECT_TRUE(s.open_tools.started("t1")) << "a replay closes nothing";
    s.track(json::parse(R"({"type":"user","message":{"content":[{"tool_use_id":"t1"}]}})"));
    EXPECT_FALSE(s.open_tools.started("t1"));
    s.track(json::parse(R"({"type":"result"})"));
    EXPECT_TRUE(s.open_tools.empty());

    s.track(json::parse(R"({"type":"system","subtype":"task_started","task_id":"k1"})"));
    s.track(json::parse(R"({"type":"system","subtype":"task_started","task_id":"k2","description":")" +
                        std::string(200, 'd') + R"("})"));
    s.track(json::parse(R"({"type":"system","subtype":"task_started","task_id":"k3","description":"   "})"));
    s.track(json::parse(R"({"type":"system","subtype":"task_notification","task_id":"k3"})"));
    s.track(json::parse(R"({"type":"system","subtype":"task_notification","task_id":"zz"})"));
    EXPECT_EQ(s.background.tasks,
              (std::map<std::string, std::string>{{"k1", "a background task"}, {"k2", std::string(120, 'd')}}));
}

TEST(ClaudeSteerState, AnInterruptedMessageIsTwoLines) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    SteerState s(0);
    s.open_tools.start("t1");
    auto written = testing::run_task([&]() -> core::Task<Result<void>> {
        core::process::Pipe out(testing::test_io(), fds[1]);
        co_return co_await s.write(out, "go on", true);
    }());
    ASSERT_TRUE(written);
    char buf[4096];
    auto n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    auto cut = text.find('\n');
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(json::parse(text.substr(0, cut))["type"], "control_request");
    EXPECT_EQ(json::parse(text.substr(cut + 1))["message"]["content"][0]["text"],
              std::string(kStoppedStepNotice) + "\n\ngo on");
    EXPECT_EQ(s.written, 2u);
    EXPECT_TRUE(s.interrupted);
    EXPECT_TRUE(s.open_tools.empty());
}

}  // namespace
}  // namespace nubo::claude
