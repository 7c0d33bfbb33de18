#include "core/broadcast.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

namespace nubo::core {

Task<bool> notified_within(detail::WakeChannel& wake, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto first = co_await (wake.async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
    co_return first.index() == 0;
}

}  // namespace nubo::core
