#include "agent/src/remote_runner/outage.hpp"

#include "agent/src/remote_runner/api.hpp"

#include "core/log/log.hpp"

#include <algorithm>
#include <utility>

namespace nubo::remote_runner {

namespace {
constexpr std::chrono::seconds kWarnEvery{300};
constexpr std::chrono::seconds kLongestWait{30};

std::uint64_t whole_seconds(Outage::Clock::duration d) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count()));
}
}  // namespace

std::chrono::milliseconds wall_jitter(std::chrono::system_clock::time_point wall) {
    auto since_epoch = wall.time_since_epoch();
    if (since_epoch.count() < 0) return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch % std::chrono::seconds(1));
}

std::chrono::milliseconds Outage::failed(const Error& error) {
    return failed_at(error, Clock::now(), std::chrono::system_clock::now());
}

std::chrono::milliseconds Outage::failed_at(const Error& error, Clock::time_point now,
                                            std::chrono::system_clock::time_point wall) {
    ++failures_;
    if (!since_) since_ = now;
    if (!warned_at_ || now - *warned_at_ >= kWarnEvery) {
        warned_at_ = now;
        core::log::warn(kLogTarget, "Runner cannot reach Nubo, retrying",
                        {{"call", call_},
                         {"error", error.what()},
                         {"failures", failures_},
                         {"down_secs", whole_seconds(now - *since_)}});
    }
    // 2 s doubling with each failure in a row, held at 30 s from the fifth on.
    auto n = failures_ - 1;
    std::chrono::milliseconds wait = n < 4 ? std::chrono::seconds(2 << n) : kLongestWait;
    return wait + wall_jitter(wall);
}

void Outage::recovered() { recovered_at(Clock::now()); }

void Outage::recovered_at(Clock::time_point now) {
    if (auto since = std::exchange(since_, std::nullopt)) {
        core::log::info(kLogTarget, "Runner reached Nubo again",
                        {{"call", call_}, {"failures", failures_}, {"down_secs", whole_seconds(now - *since)}});
    }
    failures_ = 0;
    warned_at_.reset();
}

}  // namespace nubo::remote_runner
