#include "shared/src/terminal/terminal.hpp"

#include "core/env.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace nubo::terminal {

namespace {

constexpr std::size_t kMaxInput = 32'768;
constexpr std::size_t kMaxUrl = 2'048;

bool number_fits(double n) { return std::isfinite(n) && std::fabs(n) <= 100'000; }
bool fits(const std::optional<double>& n) { return !n || number_fits(*n); }
bool fits(const std::optional<std::string>& text, std::size_t max) { return !text || text->size() <= max; }

struct ViewerInput {
    bool operator()(const frame::In& f) const { return f.data.size() <= kMaxInput; }
    bool operator()(const frame::Paste& f) const { return f.text.size() <= kMaxInput; }
    bool operator()(const frame::Resize& f) const { return f.cols >= 1 && f.cols <= 500 && f.rows >= 1 && f.rows <= 500; }
    bool operator()(const frame::Mouse& f) const {
        return f.event.size() <= 32 && number_fits(f.x) && number_fits(f.y) && fits(f.dx) && fits(f.dy) &&
               fits(f.button, 16);
    }
    bool operator()(const frame::Key& f) const {
        return f.event.size() <= 16 && f.key.size() <= 64 && fits(f.code, 64) && fits(f.text, 16);
    }
    bool operator()(const frame::Open& f) const { return f.url.size() <= kMaxUrl; }
    template <class Other>
    bool operator()(const Other&) const {
        return false;
    }
};

constexpr std::size_t kMaxOutData = 0x18000;
constexpr std::size_t kMaxFrameData = 0x80000;
constexpr std::uint32_t kMaxFrameSide = 8'192;
constexpr std::size_t kMaxPageUrl = 4'096;
constexpr std::size_t kMaxIdleReason = 64;

struct RunnerOutput {
    bool operator()(const frame::Hello&) const { return true; }
    bool operator()(const frame::Error&) const { return true; }
    bool operator()(const frame::Out& f) const { return f.data.size() <= kMaxOutData; }
    bool operator()(const frame::Frame& f) const {
        return f.data.size() <= kMaxFrameData && f.width <= kMaxFrameSide && f.height <= kMaxFrameSide;
    }
    bool operator()(const frame::Page& f) const { return f.url.size() <= kMaxPageUrl; }
    bool operator()(const frame::Idle& f) const { return f.reason.size() <= kMaxIdleReason; }
    template <class Other>
    bool operator()(const Other&) const {
        return false;
    }
};

bool flag_or(const nlohmann::json& capabilities, const char* key, bool fallback) {
    if (!capabilities.is_object()) return fallback;
    auto it = capabilities.find(key);
    return it != capabilities.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

bool TermFrame::viewer_input_fits() const { return std::visit(ViewerInput{}, kind); }
bool TermFrame::runner_output_fits() const { return std::visit(RunnerOutput{}, kind); }

std::int64_t max_per_device() { return core::env::clamped_int("WORLD_TERMINAL_MAX_PER_DEVICE", 5, 1, 20); }
std::int64_t max_views_per_device() { return core::env::clamped_int("WORLD_BROWSER_VIEWS_PER_DEVICE", 10, 1, 40); }
std::uint64_t idle_secs() { return core::env::clamped_uint("WORLD_TERMINAL_IDLE_SECS", 14'400, 3, 86'400); }

bool runner_allows_shells(const nlohmann::json& capabilities) { return flag_or(capabilities, "terminal", true); }
bool runner_shows_browsers(const nlohmann::json& capabilities) { return flag_or(capabilities, "browser_view", false); }

std::string shells_off_text(std::string_view device_name) {
    return "Terminals from other devices are off on " + std::string(device_name) +
           ". Turn them on in the Nubo app on that Mac, under Devices.";
}

}  // namespace nubo::terminal
