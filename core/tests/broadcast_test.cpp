#include "core/broadcast.hpp"

#include "core/tests/support/run.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace nubo::core;
using nubo::testing::run_task;

TEST(Broadcast, ReceiversSeeOnlyItemsSentWhileSubscribed) {
    auto [tx, first] = Broadcast<int>::channel(4);
    { auto drop = std::move(first); }
    EXPECT_EQ(tx.send(1), 0u);  // nobody listens: dropped, not a failure
    auto early = tx.subscribe();
    auto other_sender = tx;  // clones share the channel
    other_sender.send(2);
    auto late = tx.subscribe();
    tx.send(3);
    EXPECT_EQ(std::get<int>(*early.try_recv()), 2);
    EXPECT_EQ(std::get<int>(*early.try_recv()), 3);
    EXPECT_FALSE(early.try_recv().has_value());
    EXPECT_EQ(std::get<int>(*late.try_recv()), 3);
}

TEST(Broadcast, SlowReceiverIsToldHowManyItWillNeverSee) {
    auto [tx, rx] = Broadcast<int>::channel(256);
    for (int i = 0; i < 300; ++i) tx.send(i);
    auto lag = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<Lagged>(*lag));
    EXPECT_EQ(std::get<Lagged>(*lag).missed, 44u);
    for (int i = 44; i < 300; ++i) ASSERT_EQ(std::get<int>(*rx.try_recv()), i);
    EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(Broadcast, WaitingReceiverWakesOnSendAndSeesClose) {
    auto [tx, rx] = Broadcast<std::string>::channel(8);
    auto sender = std::make_optional(std::move(tx));
    auto got = run_task([&]() -> Task<std::vector<std::string>> {
        std::vector<std::string> seen;
        asio::co_spawn(co_await asio::this_coro::executor, [&]() -> Task<void> {
            sender->send("a");
            sender->send("b");
            sender.reset();
            co_return;
        }, asio::detached);
        for (;;) {
            auto r = co_await rx.recv();
            if (std::holds_alternative<Closed>(r)) break;
            seen.push_back(std::get<std::string>(r));
        }
        co_return seen;
    }());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

// A receiver that outlives every sender (as at shutdown) is the last owner of the channel, by
// its destructor or by taking another channel's receiver.
TEST(Broadcast, AReceiverMayBeTheLastOwner) {
    auto [tx, rx] = Broadcast<int>::channel(2);
    tx.send(1);
    { auto drop = std::move(tx); }
    EXPECT_EQ(std::get<int>(*rx.try_recv()), 1);
    EXPECT_TRUE(std::holds_alternative<Closed>(*rx.try_recv()));

    auto [other_tx, other_rx] = Broadcast<int>::channel(2);
    rx = std::move(other_rx);
    other_tx.send(2);
    EXPECT_EQ(std::get<int>(*rx.try_recv()), 2);
    { auto drop = std::move(other_tx); }
    { auto drop = std::move(rx); }
}

TEST(Notify, WakesOnlyTasksWaitingAtThatMoment) {
    asio::io_context io;
    Notify notify;
    notify.notify_waiters();  // nobody waits: not remembered
    int woken = 0;
    for (int i = 0; i < 3; ++i)
        asio::co_spawn(io, [&]() -> Task<void> {
            co_await notify.wait();
            ++woken;
        }, asio::detached);
    io.poll();
    EXPECT_EQ(woken, 0);
    notify.notify_waiters();
    io.poll();
    EXPECT_EQ(woken, 3);
}

TEST(Notify, WaitUntilMissesNoWakeBetweenItsLookAndItsWait) {
    asio::io_context io;
    Notify notify;
    bool stop = false, done = false;
    asio::co_spawn(io, [&]() -> Task<void> {
        co_await notify.wait_until([&] {
            if (stop) return true;
            // The stop comes after the look: the wake must still reach the wait.
            stop = true;
            notify.notify_waiters();
            return false;
        });
        done = true;
    }, asio::detached);
    io.run();
    EXPECT_TRUE(done);
}

Task<void> wait_and_count(Notify& notify, int& woken) {
    co_await notify.wait();
    ++woken;
}

TEST(Notify, NotifyOneKeepsOnePermitAndPassesAWakeOnFromACancelledWait) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);  // poll() between steps must not find the context out of work
    Notify notify;
    notify.notify_one();
    notify.notify_one();  // still one permit
    int woken = 0;
    for (int i = 0; i < 2; ++i) asio::co_spawn(io, wait_and_count(notify, woken), asio::detached);
    io.poll();
    EXPECT_EQ(woken, 1);
    notify.notify_one();
    io.poll();
    EXPECT_EQ(woken, 2);

    // The first waiter is cancelled, and picked before it could leave: the wake goes to the next.
    asio::cancellation_signal cancel;
    asio::co_spawn(io, wait_and_count(notify, woken), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    asio::co_spawn(io, wait_and_count(notify, woken), asio::detached);
    io.poll();
    cancel.emit(asio::cancellation_type::terminal);
    io.poll_one();  // the cancellation reaches the wait; the waiter has not left yet
    notify.notify_one();
    io.poll();
    EXPECT_EQ(woken, 3);
    notify.notify_one();  // nobody waits now: kept for the next wait
    asio::co_spawn(io, wait_and_count(notify, woken), asio::detached);
    io.poll();
    EXPECT_EQ(woken, 4);
}

TEST(Blocking, RunsOffTheIoThreadAndResumesWithTheResult) {
    auto io_thread = std::this_thread::get_id();
    auto [value, ran_elsewhere] = run_task([&]() -> Task<std::pair<int, bool>> {
        auto where = co_await blocking([] { return std::this_thread::get_id(); });
        int v = co_await blocking([] { return 42; });
        bool threw = false;
        try {
            co_await blocking([]() -> int { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
            threw = true;
        }
        EXPECT_TRUE(threw);
        co_return std::pair{v, where != io_thread};
    }());
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(ran_elsewhere);
}

// The context ends as soon as run() returns; the pool thread must be done handing back by then
// (under ThreadSanitizer the hand-back was seen touching a destroyed context).
TEST(Blocking, TheCallersContextMayEndAsSoonAsItsRunReturns) {
    for (int i = 0; i < 50; ++i) {
        asio::io_context io;
        int got = 0;
        asio::co_spawn(io, [&]() -> Task<void> { got = co_await blocking([] { return 7; }); }, asio::detached);
        io.run();
        EXPECT_EQ(got, 7);
    }
}

// A context that is stopped (not run out of work) and destroyed while a blocking job of its own
// still runs ends only once the job has handed back, never under the job's feet.
TEST(Blocking, AStoppedContextEndsAfterItsRunningJobsHandBack) {
    std::atomic<bool> finish{false};
    std::promise<void> started;
    std::thread finisher;
    {
        asio::io_context io;
        asio::co_spawn(io, [&]() -> Task<void> {
            co_await blocking([&] {
                started.set_value();
                while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        }, asio::detached);
        std::thread runner([&] { io.run(); });
        started.get_future().wait();
        io.stop();
        runner.join();
        // The job ends a moment after the context's destruction has begun.
        finisher = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finish = true;
        });
    }
    EXPECT_TRUE(finish);
    finisher.join();
}
