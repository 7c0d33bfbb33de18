#pragma once
// Claude Code's stream-json conversation: the reader of one turn's output lines, the lines written
// to its standard input (user messages with images, interrupts) and the state of a steered process
// (open tool calls, background tasks, how many written messages it has taken in).
#include "agent/src/cli/events.hpp"
#include "agent/src/cli/options.hpp"

#include "core/child.hpp"
#include "core/runtime.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nubo::claude {

using Clock = std::chrono::steady_clock;

// The background-task wait of a steered run: a turn may end while tasks Claude Code started in the
// background still run; the run then keeps Claude Code open and writes it notes.
struct Background {
    std::optional<std::uint32_t> max_turns;
    std::optional<Clock::time_point> wait_start;
    std::optional<Clock::time_point> turn_end;
    std::set<std::string> message_ids;
    std::uint32_t turns = 0;
    std::map<std::string, std::string> tasks;  // task id -> description, at most 120 characters
    bool reminded = false;
    bool stop = false;
    std::uint8_t reminders = 0;

    // The note to write now, if any: a reminder to wait, the news that the tasks finished, or,
    // once `longest` has passed since the wait began, the order to stop waiting.
    std::optional<std::string> note(Clock::time_point now, std::optional<Clock::duration> longest);
};

// The reminder for tasks still running.
std::string background_note(const std::vector<std::string>& descriptions);

// Reads one turn's output lines: the result, session, cost and usage, the timings, and the
// permission mode Claude Code actually started in; forwards stream events while it reads.
class TurnReader {
public:
    explicit TurnReader(Clock::time_point started) : started(started) {}

    // True when the line was the turn's result. Events a gone listener cannot take are dropped.
    bool feed(const nlohmann::json& line, const cli::EventSender* events);
    cli::CliResult into_result(std::int32_t exit_code) &&;

    cli::Timing timing;
    std::string text;
    std::optional<std::string> session_id;
    std::optional<std::string> last_uuid;
    std::optional<std::string> fallback_mode;  // only ever "default"
    std::optional<std::string> expected;       // "auto" or "bypassPermissions"
    Clock::time_point started;
    double total_cost_usd = 0;
    cli::Usage final_usage;
    std::uint64_t context_tokens = 0;
    bool is_error = false;

private:
    std::uint64_t elapsed_ms() const;
    std::map<std::string, std::string> tool_names_;
    cli::ToolTimings tool_timings_;
    std::map<std::string, cli::Usage> usage_by_message_;
};

// One user message as a stream-json input line (with "\n"); an unreadable image fails the line.
core::Task<Result<std::string>> user_line(std::string text, std::vector<std::filesystem::path> images);
// An interrupt request, with a fresh request id.
std::string interrupt_line();

// Writes all of `line` to the pipe.
core::Task<Result<void>> write_all(core::process::Pipe& pipe, const std::string& line);

inline constexpr std::string_view kStoppedStepNotice =
    "[The step you were running was stopped so you could read this. Do not run it again the same way; add a "
    "timeout or run it in the background and check on it.]";

// The state of a Claude Code process whose standard input stays open for more messages.
struct SteerState {
    explicit SteerState(std::uint32_t max_turns);

    // Follows one output line; called before the same line is fed to the TurnReader.
    void track(const nlohmann::json& line);
    // Writes one message, with an interrupt request first when asked.
    core::Task<Result<void>> write(core::process::Pipe& stdin_pipe, std::string text, bool interrupt);

    Background background;
    cli::OpenTools open_tools;
    std::uint64_t written = 1;  // the task's own line counts
    std::uint64_t replayed = 0;
    bool interrupted = false;
};

}  // namespace nubo::claude
