#pragma once
// What a coding-agent back-end reports while it runs: the session it opened, the children it
// started, tool calls with their results and timings, its text, its errors and the token usage so
// far. The back-end readers build these with the helpers here; the run driver forwards them, and
// whoever shows or stores them redacts and clips them first.
#include "core/channel.hpp"
#include "shared/src/redaction/redactor.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace nubo::cli {

struct Usage {
    std::uint64_t input_tokens = 0;
    std::uint64_t cached_input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t context_tokens = 0;

    // The three counts summed, the largest context.
    static Usage sum(std::span<const Usage> parts);
    // {"input_tokens":..,"cached_input_tokens":..,"output_tokens":..,"context_tokens":..}
    std::string to_json() const;
    bool operator==(const Usage&) const = default;
};

namespace stream {
struct SessionStarted {
    std::string id;
    bool operator==(const SessionStarted&) const = default;
};
struct ChildStarted {
    std::uint32_t pid = 0;
    bool operator==(const ChildStarted&) const = default;
};
struct ToolCall {
    std::string name;
    std::string input;  // the summary of its input
    bool operator==(const ToolCall&) const = default;
};
struct ToolResult {
    std::string name;
    std::string output;  // the summary of its result
    bool operator==(const ToolResult&) const = default;
};
struct ToolTimed {
    std::string id;
    std::string name;
    std::uint64_t started_at_ms = 0;  // since the Unix epoch
    std::uint64_t duration_ms = 0;
    bool operator==(const ToolTimed&) const = default;
};
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};
struct UsageUpdate {
    Usage usage;
    bool operator==(const UsageUpdate&) const = default;
};
}  // namespace stream

using StreamEvent = std::variant<stream::SessionStarted, stream::ChildStarted, stream::ToolCall, stream::ToolResult,
                                 stream::ToolTimed, stream::Text, stream::Error, stream::UsageUpdate>;
using EventChannel = core::Channel<StreamEvent>;
using EventSender = EventChannel::Sender;

// The same event with its texts redacted and clipped: tool names and ids to 200 characters, tool
// input to the smaller of `limit` and 120, results, text and errors to `limit`.
StreamEvent redacted_clip(const StreamEvent& event, const redaction::Redactor& redactor, std::size_t limit);

// A finished tool call's timing.
struct FinishedTiming {
    std::string id;
    std::string name;
    std::uint64_t started_at_ms = 0;
    std::uint64_t duration_ms = 0;
    bool operator==(const FinishedTiming&) const = default;
};

// The open tool calls of one back-end reader, with their wall-clock and monotonic starts; at most
// 1024 at a time.
class ToolTimings {
public:
    static constexpr std::size_t kMaxOpen = 1024;
    // The first start of an id wins; calls whose timing could never be reported are not recorded.
    void start(const std::string& id, const std::string& name);
    std::optional<FinishedTiming> finish(const std::string& id);
    std::optional<std::string> tool(const std::string& id) const;
    void clear() { open_.clear(); }

private:
    struct Open {
        std::string name;
        std::uint64_t started_at_ms = 0;
        std::chrono::steady_clock::time_point started;
    };
    std::map<std::string, Open> open_;
};

// The instants at which open tool calls began.
class OpenTools {
public:
    void start(const std::string& id);
    void finish(const std::string& id) { open_.erase(id); }
    void clear() { open_.clear(); }
    bool empty() const { return open_.empty(); }
    std::optional<std::chrono::steady_clock::time_point> started(const std::string& id) const;
    // How long the longest-running open call has been running; none when no call is open.
    std::optional<std::chrono::steady_clock::duration> oldest(std::chrono::steady_clock::time_point now) const;

private:
    std::map<std::string, std::chrono::steady_clock::time_point> open_;
};

// The timings of one turn, in milliseconds from the run's start.
struct Timing {
    std::uint64_t spawn_ms = 0;
    bool spawned = false;
    std::optional<std::uint64_t> init_ms;
    std::optional<std::uint64_t> first_output_ms;
    std::optional<std::uint64_t> last_output_ms;
    std::optional<std::uint64_t> result_ms;
    std::optional<std::uint64_t> api_ms;
    std::optional<std::uint64_t> model_turns;
    std::uint32_t tool_calls = 0;
};

// The session id a back-end's first event names: claude and cursor in their system init event,
// codex in thread.started.
std::optional<std::string> session_id_from_init(std::string_view backend, const nlohmann::json& event);
// A one-line summary of a tool call's input: the file of Read, Edit and Write, the pattern of Grep
// and Glob, the command of Bash, the description of Agent.
std::string summarize_tool_input(std::string_view tool, const nlohmann::json& input);
// The text of a tool result: texts trimmed, arrays line by line, objects by their text, content
// or output, else as compact JSON.
std::string summarize_tool_output(const nlohmann::json& result);
// Seconds of an elapsed time as ps prints it: [[days-]hours:]minutes:seconds.
std::optional<std::uint64_t> elapsed_secs(std::string_view text);

}  // namespace nubo::cli
