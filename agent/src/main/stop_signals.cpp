#include "agent/src/main/stop_signals.hpp"

#include "core/log/log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>

namespace nubo::main {

namespace asio = boost::asio;

core::Task<void> watch_stop_signals(StopState stop, api::ShutdownWatch::Sender shutdown) {
    asio::signal_set signals(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    signals.add(SIGTERM, ec);
    if (ec) {
        std::fprintf(stderr, "failed to register SIGTERM handler: %s\n", ec.message().c_str());
        co_return;
    }
    // Without a listener for the interrupt the wait ends at once, as an interrupt would.
    signals.add(SIGINT, ec);
    int received = SIGINT;
    if (!ec) {
        auto [wec, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
        if (!wec) received = number;
    }
    core::log::info(kLogTarget, received == SIGTERM ? "Received SIGTERM" : "Received SIGINT");
    // The flag first: a task that the notice wakes must find it set.
    stop.flag->store(true, std::memory_order_seq_cst);
    stop.notice->notify_waiters();
    shutdown.send(std::monostate{});
    core::log::info(kLogTarget, "Shutdown signal received, draining current task...");
    for (;;) {
        auto [wec, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
        (void)number;
        if (wec) co_return;
    }
}

}  // namespace nubo::main
