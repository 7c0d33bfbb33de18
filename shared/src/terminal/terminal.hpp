#pragma once
// Remote terminals: the frames on their sockets, what a viewer may send, and how many terminals
// and browser views a device holds.
#include "core/json/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nubo::core::db {
class Row;
}
namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::terminal {

namespace frame {
struct In { std::string data{}; };
struct Resize { std::uint16_t cols = 0; std::uint16_t rows = 0; };
struct Close { std::optional<std::string> reason{}; };
struct Hello { std::uint16_t cols = 0; std::uint16_t rows = 0; std::string cwd{}; };
struct Out { std::string data{}; };  // base64 of the terminal's bytes
struct Error { std::string message{}; };
struct Bye { std::string reason{}; };
struct Status { std::string state{}; std::optional<std::string> device{}; };
struct Closed { std::string reason{}; };
struct Ping {};
struct Frame { std::uint64_t seq = 0; std::string data{}; std::uint32_t width = 0; std::uint32_t height = 0; };
struct Page { std::string url{}; };
struct Idle { std::string reason{}; };
struct Mouse {
    std::string event{};
    double x = 0;
    double y = 0;
    std::optional<std::string> button{};
    std::optional<std::uint32_t> clicks{};
    std::optional<double> dx{};
    std::optional<double> dy{};
    std::uint8_t modifiers = 0;
};
struct Key {
    std::string event{};
    std::string key{};
    std::optional<std::string> code{};
    std::optional<std::string> text{};
    std::optional<std::uint32_t> key_code{};
    std::uint8_t modifiers = 0;
};
struct Paste { std::string text{}; };
struct Open { std::string url{}; };
}  // namespace frame

// One message on a terminal socket: a JSON object that names its kind in "type" (one of
// seventeen names, case-sensitive) beside the kind's own fields.
struct TermFrame {
    using Kind = std::variant<frame::In, frame::Resize, frame::Close, frame::Hello, frame::Out, frame::Error,
                              frame::Bye, frame::Status, frame::Closed, frame::Ping, frame::Frame, frame::Page,
                              frame::Idle, frame::Mouse, frame::Key, frame::Paste, frame::Open>;
    Kind kind;

    // "in", "resize", ...
    std::string_view type() const;
    // A viewer's input ("in", "resize", "mouse", "key", "paste", "open") within its size limits;
    // every other frame is not a viewer's to send.
    bool viewer_input_fits() const;
    // A runner's output ("hello", "error", "out", "frame", "page", "idle") within its size limits;
    // a runner sends no other frame, and none that does not fit.
    bool runner_output_fits() const;

    // One JSON object and nothing after it; keys the kind does not name are skipped.
    static core::json::ReadResult<TermFrame> parse(std::string_view text);
    static TermFrame read_json(core::json::Reader& r);
    // "type" first, then the kind's fields in their order; "reason" of close and "device" of
    // status as null when absent, the optional fields of mouse and key left out.
    void write_json(core::json::ObjectWriter& w) const;
    std::string to_text() const;
    nlohmann::json to_value() const;
};

// The kind of terminal session a job names when it names none.
std::string_view shell_kind();

// The shell a runner's terminal starts: the login shell of the process's user in the user
// database, else SHELL; "/bin/zsh" when neither is an absolute path to a usable shell.
std::string login_shell();
// The choice among the two candidates: the first that is an absolute path naming an existing
// regular file (links followed) whose name is none of "sh", "true", "false" and "nologin".
std::string login_shell_of(const std::optional<std::string>& database_shell, const std::optional<std::string>& env_shell);

// The server's order to a runner to start one terminal session.
struct TerminalJob {
    Uuid id{};  // the terminal_sessions row
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    std::string kind{};               // "shell" or "browser"
    std::optional<Uuid> agent_id{};   // whose browser a browser session shows
    std::optional<Uuid> task_id{};    // the quest of that browser, when it is a quest's

    static TerminalJob read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;  // "task_id" only when present
    bool operator==(const TerminalJob&) const = default;
};

// One row of terminal_sessions.
struct TerminalSession {
    Uuid id{};
    Uuid owner_user_id{};
    Uuid runner_id{};
    std::string kind{};
    std::optional<Uuid> agent_id{};
    std::int32_t cols = 80;
    std::int32_t rows = 24;
    std::string status{};  // "pending", "open" or "closed"
    std::optional<std::string> close_reason{};
    Timestamp last_activity_at{};
    Timestamp created_at{};
    std::optional<Timestamp> closed_at{};

    static TerminalSession from_row(const core::db::Row& row);
};

// WORLD_TERMINAL_MAX_PER_DEVICE: open shells per device, 5 by default, 1 to 20.
std::int64_t max_per_device();
// WORLD_BROWSER_VIEWS_PER_DEVICE: open browser views per device, 10 by default, 1 to 40.
std::int64_t max_views_per_device();
// WORLD_TERMINAL_IDLE_SECS: 14,400 seconds by default, 3 to 86,400.
std::uint64_t idle_secs();

// A device allows shells unless it reports "terminal": false.
bool runner_allows_shells(const nlohmann::json& capabilities);
// A device shows browsers only when it reports "browser_view": true.
bool runner_shows_browsers(const nlohmann::json& capabilities);
// The refusal of a shell on a device that turned them off.
std::string shells_off_text(std::string_view device_name);

}  // namespace nubo::terminal
