#pragma once
// A lock that tasks wait for without holding a thread. Not fair: a task that asks while the lock
// is free may get it before one that was woken.
#include "core/broadcast.hpp"

#include <mutex>

namespace nubo::core {

class AsyncMutex {
public:
    // Holds the lock until it is destroyed.
    class Guard {
    public:
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        void release() {
            if (m_) std::exchange(m_, nullptr)->unlock();
        }
        AsyncMutex* m_;
    };

    Task<Guard> lock() {
        for (;;) {
            {
                std::lock_guard g(mutex_);
                if (!locked_) {
                    locked_ = true;
                    co_return Guard(this);
                }
            }
            co_await released_.wait();
        }
    }

private:
    void unlock() {
        {
            std::lock_guard g(mutex_);
            locked_ = false;
        }
        released_.notify_one();
    }

    std::mutex mutex_;  // guards locked_
    bool locked_ = false;
    Notify released_;
};

}  // namespace nubo::core
