#pragma once
// An unbounded channel of many senders and one receiver. A send never waits; it fails once the
// receiver is gone or has closed the channel. The receiver sees the items in send order, then the
// end when every sender is gone (or the channel was closed) and nothing is left.
//
// Several channels can share one wake-up (watch()), so that one task can wait for whichever of
// them has something, then look at each with try_recv().
#include "core/broadcast.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace nubo::core {

template <class T>
class Channel {
    struct State {
        std::mutex mutex;  // guards everything below
        std::deque<T> items;
        std::size_t senders = 0;
        bool receiving = true;  // the receiver exists and has not closed
        std::shared_ptr<Notify> ready = std::make_shared<Notify>();
    };

public:
    class Sender {
    public:
        Sender(const Sender& o) : s_(o.s_) { add(); }
        Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
        Sender& operator=(Sender o) noexcept {
            std::swap(s_, o.s_);
            return *this;
        }
        ~Sender() {
            if (!s_) return;
            std::shared_ptr<Notify> ready;
            {
                std::lock_guard g(s_->mutex);
                if (--s_->senders == 0) ready = s_->ready;
            }
            if (ready) ready->notify_one();
        }

        // False, and the item dropped, when nobody will receive it.
        bool send(T item) const {
            std::shared_ptr<Notify> ready;
            {
                std::lock_guard g(s_->mutex);
                if (!s_->receiving) return false;
                s_->items.push_back(std::move(item));
                ready = s_->ready;
            }
            ready->notify_one();
            return true;
        }
        bool is_closed() const {
            std::lock_guard g(s_->mutex);
            return !s_->receiving;
        }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { add(); }
        void add() {
            std::lock_guard g(s_->mutex);
            ++s_->senders;
        }
        std::shared_ptr<State> s_;
    };

    class Receiver {
    public:
        Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
        Receiver& operator=(Receiver&& o) noexcept {
            if (this != &o) {
                release();
                s_ = std::move(o.s_);
            }
            return *this;
        }
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() { release(); }

        // The next item without waiting; none when there is none yet (or any more).
        std::optional<T> try_recv() {
            std::lock_guard g(s_->mutex);
            if (s_->items.empty()) return std::nullopt;
            T item = std::move(s_->items.front());
            s_->items.pop_front();
            return item;
        }
        // Nothing queued, and nothing more can come.
        bool ended() const {
            std::lock_guard g(s_->mutex);
            return s_->items.empty() && (s_->senders == 0 || !s_->receiving);
        }
        // The next item; none at the end. Cancelling the wait loses no item.
        Task<std::optional<T>> recv() {
            for (;;) {
                std::shared_ptr<Notify> ready;
                {
                    std::lock_guard g(s_->mutex);
                    if (!s_->items.empty()) {
                        T item = std::move(s_->items.front());
                        s_->items.pop_front();
                        co_return std::optional<T>(std::move(item));
                    }
                    if (s_->senders == 0 || !s_->receiving) co_return std::nullopt;
                    ready = s_->ready;
                }
                co_await ready->wait();
            }
        }
        // Refuses further sends; what is queued can still be taken.
        void close() {
            std::lock_guard g(s_->mutex);
            s_->receiving = false;
        }
        // From now on every send, and the end, wakes `ready` (shared with other channels).
        void watch(std::shared_ptr<Notify> ready) {
            {
                std::lock_guard g(s_->mutex);
                s_->ready = std::move(ready);
            }
            s_->ready->notify_one();  // something may be queued already
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
        void release() {
            if (!s_) return;
            std::lock_guard g(s_->mutex);
            s_->receiving = false;
            s_->items.clear();
        }
        std::shared_ptr<State> s_;
    };

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<State>();
        Sender tx(s);
        Receiver rx(s);
        return {std::move(tx), std::move(rx)};
    }
};

}  // namespace nubo::core
