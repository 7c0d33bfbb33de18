#pragma once
// A broadcast channel with a fixed number of slots: every receiver subscribed when an item is sent
// gets it once, in send order. A send never waits; a receiver that falls more than the capacity
// behind loses the oldest items and is told how many at its next receive.
#include "core/runtime.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstdint>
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

// A wake-up without payload: notify_waiters() wakes every task waiting at that moment; a
// notification while nobody waits is not remembered.
class Notify {
public:
    void notify_waiters() {
        std::vector<std::shared_ptr<detail::WakeChannel>> wake;
        {
            std::lock_guard g(mutex_);
            wake.swap(waiting_);
        }
        for (auto& w : wake) w->try_send(boost::system::error_code{});
    }

    Task<void> wait() {
        auto wake = std::make_shared<detail::WakeChannel>(co_await asio::this_coro::executor, 1);
        {
            std::lock_guard g(mutex_);
            waiting_.push_back(wake);
        }
        co_await wake->async_receive(asio::use_awaitable);
    }

private:
    std::mutex mutex_;  // guards waiting_
    std::vector<std::shared_ptr<detail::WakeChannel>> waiting_;
};

}  // namespace nubo::core
