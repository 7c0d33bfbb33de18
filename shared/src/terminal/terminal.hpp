#pragma once
// Remote terminals: the frames on their sockets, what a viewer may send, and how many terminals
// and browser views a device holds.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// One message on a terminal socket, tagged by "type".
struct TermFrame {
    std::variant<frame::In, frame::Resize, frame::Close, frame::Hello, frame::Out, frame::Error, frame::Bye,
                 frame::Status, frame::Closed, frame::Ping, frame::Frame, frame::Page, frame::Idle, frame::Mouse,
                 frame::Key, frame::Paste, frame::Open>
        kind;

    // A viewer's input ("in", "resize", "mouse", "key", "paste", "open") within its size limits;
    // every other frame is not a viewer's to send.
    bool viewer_input_fits() const;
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
