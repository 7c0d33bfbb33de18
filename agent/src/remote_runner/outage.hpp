#pragma once
// Pacing of a runner loop while the server cannot be reached: growing waits, and one warning at
// the start of an outage and then at most every 300 seconds instead of one per failure.
#include "core/error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nubo::remote_runner {

class Outage {
public:
    using Clock = std::chrono::steady_clock;

    // `call` names the loop in the log lines ("poll", "wake stream").
    explicit Outage(std::string_view call) : call_(call) {}

    // Counts a failure, warns when due, and gives the wait before the next try: 2, 4, 8, 16, then
    // 30 seconds, plus the wall clock's milliseconds as jitter.
    std::chrono::milliseconds failed(const Error& error);
    std::chrono::milliseconds failed_at(const Error& error, Clock::time_point now,
                                        std::chrono::system_clock::time_point wall);
    // The call went through: ends the outage, saying so when there was one.
    void recovered();
    void recovered_at(Clock::time_point now);

    std::uint32_t failures() const { return failures_; }

private:
    std::string_view call_;
    std::optional<Clock::time_point> since_;
    std::optional<Clock::time_point> warned_at_;
    std::uint32_t failures_ = 0;
};

// The wall clock's milliseconds within its second (0 to 999); 0 before 1970.
std::chrono::milliseconds wall_jitter(std::chrono::system_clock::time_point wall);

}  // namespace nubo::remote_runner
