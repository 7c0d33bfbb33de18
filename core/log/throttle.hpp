#pragma once
// Records that outside clients can set off at will (a refused token, a request from a page that is
// not ours) must not let them flood the log. Of each kind, the first records of an interval are
// written; the rest are only counted, and at the end of the interval one summary says how many
// were left out.
//
//   log::Throttled refused(log::Level::warn, "nubo_api::auth", "JWT decrypt failed");
//   refused.write("JWT decrypt failed: " + why);
#include "core/log/log.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

namespace nubo::core::log {

namespace detail {
struct ThrottleState;
}

class Throttled {
public:
    static constexpr std::size_t kBurst = 10;
    static constexpr std::chrono::milliseconds kInterval{60'000};

    // `what` names the records in the summary line.
    Throttled(Level level, std::string_view target, std::string_view what, std::size_t burst = kBurst,
              std::chrono::milliseconds interval = kInterval);
    Throttled(const Throttled&) = delete;
    Throttled& operator=(const Throttled&) = delete;
    ~Throttled();

    void write(std::string_view message, const Fields& fields = {});

private:
    std::shared_ptr<detail::ThrottleState> state_;
};

// Writes every summary still owed now rather than at the end of its interval (at exit; tests).
void flush_throttled();

}  // namespace nubo::core::log
