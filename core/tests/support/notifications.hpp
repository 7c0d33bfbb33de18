#pragma once
// What the database announces on its notification channels while a test acts.
#include "core/db/listener.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace nubo::testing {

// Listens on the channels, runs `act`, and gives every notification that arrived before a marker
// sent after it, "channel:payload" each, in order.
inline std::vector<std::string> heard(const std::string& conninfo, const std::vector<std::string>& channels,
                                      const std::function<core::Task<void>()>& act) {
    namespace asio = core::asio;
    using namespace boost::asio::experimental::awaitable_operators;
    constexpr const char* kEnd = "heard_end";
    auto listened = channels;
    listened.push_back(kEnd);
    core::db::Listener listener(conninfo, listened);
    auto marker = open_conn(conninfo);
    std::vector<std::string> got;
    run_task([&]() -> core::Task<void> {
        auto first = co_await listener.next();
        EXPECT_TRUE(std::holds_alternative<core::db::Listening>(first));
        co_await act();
        if (auto sent = marker.exec("NOTIFY heard_end"); !sent) ADD_FAILURE() << sent.error().what();
        for (;;) {
            asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::seconds(20));
            auto e = co_await (listener.next() || limit.async_wait(asio::use_awaitable));
            auto* n = std::get_if<core::db::Notification>(&e);
            if (!n) {
                ADD_FAILURE() << "no notification within the limit";
                co_return;
            }
            if (n->channel == kEnd) co_return;
            got.push_back(n->channel + ":" + n->payload);
        }
    }());
    return got;
}

}  // namespace nubo::testing
