#pragma once
// A timer wait that a cancelled race (`a || b`) ends quietly.
#include "core/runtime.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace nubo::remote_runner {

inline core::Task<void> sleep_until(std::chrono::steady_clock::time_point at) {
    boost::asio::steady_timer timer(co_await core::asio::this_coro::executor, at);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(core::asio::use_awaitable, ec));
}

inline core::Task<void> sleep_for(std::chrono::milliseconds wait) {
    co_await sleep_until(std::chrono::steady_clock::now() + wait);
}

}  // namespace nubo::remote_runner
