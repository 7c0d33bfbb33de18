// The wake registry: wakes coalesce, reach every open stream of a device, are not remembered for
// later subscribers, and an entry lives exactly as long as a subscription of its device.
#include "api/src/wakes/runner_wakes.hpp"
#include "core/tests/support/run.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace nubo;
using wakes::RunnerWakes;
using wakes::WakeSubscription;

namespace {

// What woken() resolves to within a short while; none when it is still waiting.
std::optional<bool> woken_soon(WakeSubscription& sub) {
    using namespace boost::asio::experimental::awaitable_operators;
    return nubo::testing::run_task([&]() -> core::Task<std::optional<bool>> {
        boost::asio::steady_timer limit(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(100));
        auto r = co_await (sub.woken() || limit.async_wait(boost::asio::use_awaitable));
        if (r.index() == 0) co_return std::get<0>(r);
        co_return std::nullopt;
    }());
}

TEST(RunnerWakes, WakesCoalesceAndReachEveryOpenStream) {
    RunnerWakes registry;
    const auto device = core::new_uuid();
    registry.wake(device);
    EXPECT_EQ(registry.entries(), 0u) << "a wake without a stream is dropped";

    auto first = registry.subscribe(device);
    auto second = registry.subscribe(device);
    EXPECT_EQ(woken_soon(first), std::nullopt) << "nothing before the subscription counts";
    registry.wake(device);
    registry.wake(device);
    EXPECT_EQ(woken_soon(first), true);
    EXPECT_EQ(woken_soon(first), std::nullopt) << "two wakes, one event";
    EXPECT_EQ(woken_soon(second), true);
    registry.wake(core::new_uuid());
    EXPECT_EQ(woken_soon(second), std::nullopt) << "another device's wake";
}

TEST(RunnerWakes, AWaitingStreamIsWokenAndTheEntryGoesWithTheLastSubscription) {
    RunnerWakes registry;
    const auto device = core::new_uuid();
    std::optional<WakeSubscription> kept(registry.subscribe(device));
    {
        auto other = registry.subscribe(device);
        // The wake comes while the stream waits.
        using namespace boost::asio::experimental::awaitable_operators;
        auto woke = nubo::testing::run_task([&]() -> core::Task<bool> {
            auto ex = co_await boost::asio::this_coro::executor;
            boost::asio::steady_timer later(ex, std::chrono::milliseconds(20));
            later.async_wait([&](auto) { registry.wake(device); });
            co_return co_await other.woken();
        }());
        EXPECT_TRUE(woke);
    }
    EXPECT_EQ(registry.entries(), 1u) << "one subscription is still open";
    kept.reset();
    EXPECT_EQ(registry.entries(), 0u);

    auto fresh = registry.subscribe(device);
    EXPECT_EQ(woken_soon(fresh), std::nullopt);
    registry.wake(device);
    EXPECT_EQ(woken_soon(fresh), true);
}

}  // namespace
