#pragma once
// A broadcast channel with a fixed number of slots: every receiver subscribed when an item is sent
// gets it once, in send order. A send never waits; a receiver that falls more than the capacity
// behind loses the oldest items and is told how many at its next receive.
#include "core/runtime.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace nubo::core {

// The receiver missed this many items; the next receive goes on with the oldest item still kept.
struct Lagged {
    std::uint64_t missed;
};
// Every sender is gone and every item has been received.
struct Closed {};

template <class T>
using Received = std::variant<T, Lagged, Closed>;

namespace detail {
// One waiting task's wake-up: a channel with one slot, so a wake that comes before the wait is
// not lost, and a wait can be cancelled like any other asio operation.
using WakeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
}  // namespace detail

// Whether the wake came before `limit` passed.
Task<bool> notified_within(detail::WakeChannel& wake, std::chrono::steady_clock::duration limit);

template <class T>
class Broadcast {
    struct Waiter {
        std::shared_ptr<detail::WakeChannel> wake;
    };
    struct Shared {
        explicit Shared(std::size_t capacity) : ring(capacity), capacity(capacity) {}
        std::mutex mutex;  // guards everything below
        std::vector<std::optional<T>> ring;
        std::size_t capacity;
        std::uint64_t sent = 0;  // items ever sent; item n lives in ring[n % capacity]
        std::size_t senders = 0;
        std::size_t receivers = 0;
        std::vector<std::shared_ptr<detail::WakeChannel>> waiting;
    };

public:
    class Receiver;

    class Sender {
    public:
        Sender(const Sender& o) : s_(o.s_) { add(); }
        Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
        Sender& operator=(Sender o) {
            std::swap(s_, o.s_);
            return *this;
        }
        ~Sender() {
            if (!s_) return;
            std::vector<std::shared_ptr<detail::WakeChannel>> wake;
            {
                std::lock_guard g(s_->mutex);
                if (--s_->senders == 0) wake.swap(s_->waiting);
            }
            for (auto& w : wake) w->try_send(boost::system::error_code{});
        }

        // Stores the item and wakes waiting receivers. Returns how many receivers will see it;
        // with none the item is dropped, which is not a failure.
        std::size_t send(T item) {
            std::vector<std::shared_ptr<detail::WakeChannel>> wake;
            std::size_t receivers;
            {
                std::lock_guard g(s_->mutex);
                receivers = s_->receivers;
                if (receivers == 0) return 0;
                s_->ring[s_->sent % s_->capacity] = std::move(item);
                ++s_->sent;
                wake.swap(s_->waiting);
            }
            for (auto& w : wake) w->try_send(boost::system::error_code{});
            return receivers;
        }

        // A new receiver that sees items sent from now on.
        Receiver subscribe() const { return Receiver(s_); }
        std::size_t receiver_count() const {
            std::lock_guard g(s_->mutex);
            return s_->receivers;
        }

    private:
        friend class Broadcast;
        explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) { add(); }
        void add() {
            std::lock_guard g(s_->mutex);
            ++s_->senders;
        }
        std::shared_ptr<Shared> s_;
    };

    class Receiver {
    public:
        Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
        Receiver& operator=(Receiver&& o) noexcept {
            release();
            s_ = std::move(o.s_);
            next_ = o.next_;
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { release(); }

        // The next item, a Lagged notice, or Closed; never waits.
        std::optional<Received<T>> try_recv() {
            std::lock_guard g(s_->mutex);
            return take_locked();
        }

        // Waits for the next item (or a Lagged notice, or Closed).
        Task<Received<T>> recv() {
            for (;;) {
                std::shared_ptr<detail::WakeChannel> wake;
                {
                    std::lock_guard g(s_->mutex);
                    if (auto r = take_locked()) co_return std::move(*r);
                    wake = std::make_shared<detail::WakeChannel>(co_await asio::this_coro::executor, 1);
                    s_->waiting.push_back(wake);
                }
                co_await wake->async_receive(asio::use_awaitable);
            }
        }

        // Waits until try_recv() has something to give (an item, a Lagged notice or Closed),
        // taking nothing: a wait that is cancelled, as when racing another, loses no item.
        Task<void> ready() {
            for (;;) {
                std::shared_ptr<detail::WakeChannel> wake;
                {
                    std::lock_guard g(s_->mutex);
                    if (next_ != s_->sent || s_->senders == 0) co_return;
                    wake = std::make_shared<detail::WakeChannel>(co_await asio::this_coro::executor, 1);
                    s_->waiting.push_back(wake);
                }
                co_await wake->async_receive(asio::use_awaitable);
            }
        }

    private:
        friend class Broadcast;
        explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {
            std::lock_guard g(s_->mutex);
            ++s_->receivers;
            next_ = s_->sent;
        }
        void release() {
            if (!s_) return;
            // The last owner frees the block, mutex included: only after the lock is let go.
            std::shared_ptr<Shared> last;
            std::lock_guard g(s_->mutex);
            --s_->receivers;
            last = std::move(s_);
        }
        std::optional<Received<T>> take_locked() {
            auto& s = *s_;
            if (s.sent - next_ > s.capacity) {
                auto missed = s.sent - s.capacity - next_;
                next_ = s.sent - s.capacity;
                return Received<T>(Lagged{missed});
            }
            if (next_ < s.sent) return Received<T>(std::in_place_index<0>, *s.ring[next_++ % s.capacity]);
            if (s.senders == 0) return Received<T>(Closed{});
            return std::nullopt;
        }

        std::shared_ptr<Shared> s_;
        std::uint64_t next_ = 0;
    };

    // A new channel. Its first receiver comes with it; callers that subscribe later drop it.
    static std::pair<Sender, Receiver> channel(std::size_t capacity) {
        auto s = std::make_shared<Shared>(capacity);
        Sender tx(s);
        Receiver rx(s);
        return {std::move(tx), std::move(rx)};
    }
};

// A wake-up without payload, two ways:
// - notify_waiters() wakes every task waiting at that moment; nobody waiting, it is forgotten;
// - notify_one() wakes the task that has waited longest; nobody waiting, it leaves one permit
//   that the next wait takes at once (many notifications while nobody waits leave one permit).
// A wait that is cancelled after notify_one() picked it passes the wake on, so none is lost.
class Notify {
    struct Waiter {
        std::shared_ptr<detail::WakeChannel> wake;
        bool for_one = false;  // picked by notify_one(); guarded by the Notify's mutex
    };

public:
    void notify_waiters() {
        std::deque<std::shared_ptr<Waiter>> wake;
        {
            std::lock_guard g(mutex_);
            wake.swap(waiting_);
        }
        for (auto& w : wake) w->wake->try_send(boost::system::error_code{});
    }

    void notify_one() {
        std::shared_ptr<Waiter> waiter;
        {
            std::lock_guard g(mutex_);
            if (waiting_.empty()) {
                permit_ = true;
                return;
            }
            waiter = std::move(waiting_.front());
            waiting_.pop_front();
            waiter->for_one = true;
        }
        waiter->wake->try_send(boost::system::error_code{});
    }

    Task<void> wait() {
        auto waiter = std::make_shared<Waiter>();
        waiter->wake = std::make_shared<detail::WakeChannel>(co_await asio::this_coro::executor, 1);
        {
            std::lock_guard g(mutex_);
            if (permit_) {
                permit_ = false;
                co_return;
            }
            waiting_.push_back(waiter);
        }
        Leave leave{this, waiter};
        co_await waiter->wake->async_receive(asio::use_awaitable);
        leave.done = true;
    }

    // Interest taken before some work: a notify_waiters() from then on ends the wait that follows
    // the work at once. A notify_waiters() before it was taken is not kept for it.
    class Interest {
    public:
        Interest(Interest&&) = delete;
        ~Interest() {
            if (!done_) notify_->leave(waiter_);
        }
        // True when notified, false when `limit` passed first.
        Task<bool> wait_for(std::chrono::steady_clock::duration limit) {
            done_ = co_await notified_within(*waiter_->wake, limit);
            co_return done_;
        }

    private:
        friend class Notify;
        Interest(Notify* notify, std::shared_ptr<Waiter> waiter) : notify_(notify), waiter_(std::move(waiter)) {}
        Notify* notify_;
        std::shared_ptr<Waiter> waiter_;
        bool done_ = false;
    };

    // Registers now, on the executor that will wait.
    std::unique_ptr<Interest> interest(const Executor& executor) {
        auto waiter = std::make_shared<Waiter>();
        waiter->wake = std::make_shared<detail::WakeChannel>(executor, 1);
        {
            std::lock_guard g(mutex_);
            waiting_.push_back(waiter);
        }
        return std::unique_ptr<Interest>(new Interest(this, std::move(waiter)));
    }

    // Waits until `ready()` holds, looking only after it has registered: a notify_waiters()
    // that comes between the look and the wait still wakes it.
    template <class Ready>
    Task<void> wait_until(Ready ready) {
        for (;;) {
            auto waiter = std::make_shared<Waiter>();
            waiter->wake = std::make_shared<detail::WakeChannel>(co_await asio::this_coro::executor, 1);
            {
                std::lock_guard g(mutex_);
                waiting_.push_back(waiter);
            }
            Leave leave{this, waiter};
            if (ready()) co_return;
            co_await waiter->wake->async_receive(asio::use_awaitable);
            leave.done = true;
        }
    }

private:
    struct Leave {
        Notify* notify;
        std::shared_ptr<Waiter> waiter;
        bool done = false;
        ~Leave() {
            if (!done) notify->leave(waiter);
        }
    };

    // A wait ended without taking its wake (cancelled): a wake meant for it alone goes to the next.
    void leave(const std::shared_ptr<Waiter>& waiter) {
        {
            std::lock_guard g(mutex_);
            auto at = std::find(waiting_.begin(), waiting_.end(), waiter);
            if (at != waiting_.end()) {
                waiting_.erase(at);
                return;
            }
            if (!waiter->for_one) return;
        }
        notify_one();
    }

    std::mutex mutex_;  // guards waiting_, permit_ and each waiter's for_one
    std::deque<std::shared_ptr<Waiter>> waiting_;
    bool permit_ = false;
};

}  // namespace nubo::core
