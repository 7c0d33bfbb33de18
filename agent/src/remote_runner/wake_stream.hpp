#pragma once
// The runner's half of the server's wake-ups: one long-lived request to the wake route whose
// "wake" events rouse the poll loop and the running jobs. It reconnects by itself, backing off
// while the server cannot be reached and pausing while the server says the runner is paused.
#include "agent/src/remote_runner/api.hpp"
#include "agent/src/remote_runner/outage.hpp"

#include "core/broadcast.hpp"
#include "core/runtime.hpp"

#include <boost/asio/cancellation_signal.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace nubo::remote_runner {

inline constexpr std::chrono::seconds kPausedWait{15};

// Cuts the stream into lines and counts the wake events. Bytes are kept until their line ends,
// so a character split between two pieces is decoded whole.
class WakeLines {
public:
    // The number of "event: wake" lines that `chunk` completed.
    std::size_t feed(std::string_view chunk);

private:
    static constexpr std::size_t kLongestLine = 64 * 1024;
    std::string pending_;     // after the last newline
    bool overlong_ = false;   // the line being read passed kLongestLine and is dropped
};

using ConnectionEnd = std::variant<std::monostate, StreamPaused, Error>;

// 2 s plus the wall clock's milliseconds.
std::chrono::milliseconds reconnect_delay();

// The wait before the next connection, given how the last one ended and how long it lived; an
// error within its first minute counts as a failure of the outage, a later one as a dropped
// stream that had been working.
std::chrono::milliseconds after_connection(const ConnectionEnd& end, std::chrono::steady_clock::duration lived,
                                           Outage& outage);

// Wakes on every "wake" event: one permit to the poll loop, every waiting job.
struct WakeSignals {
    std::shared_ptr<core::Notify> poll_wake;
    std::shared_ptr<core::Notify> job_wake;
};

// Ends the wake stream when it goes.
class WakeStreamGuard {
public:
    WakeStreamGuard(core::Executor ex, std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<boost::asio::cancellation_signal> signal);
    WakeStreamGuard(WakeStreamGuard&&) noexcept = default;
    WakeStreamGuard& operator=(WakeStreamGuard&&) = delete;
    ~WakeStreamGuard();

private:
    core::Executor ex_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<boost::asio::cancellation_signal> signal_;
};

// Starts the wake stream on `ex`; it runs until the guard is dropped.
[[nodiscard]] WakeStreamGuard spawn_wake_stream(core::Executor ex, RunnerApi api, WakeSignals signals);

}  // namespace nubo::remote_runner
