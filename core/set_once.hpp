#pragma once
// A process-wide value that is set at most once and then read without locking: what the process
// learns at its start (a running service, a file read once) and keeps until it ends.
#include <atomic>
#include <mutex>

namespace nubo::core {

template <typename T>
class SetOnce {
public:
    // The value, or null before it is set.
    const T* get() const { return value_.load(std::memory_order_acquire); }
    // Sets the value; false, leaving the first in place, when it was set already.
    bool set(T value) {
        std::lock_guard g(mutex_);
        if (value_.load(std::memory_order_relaxed)) return false;
        // Never freed: readers hold plain pointers to it for the life of the process.
        value_.store(new T(std::move(value)), std::memory_order_release);
        return true;
    }

private:
    std::mutex mutex_;  // serialises setters
    std::atomic<const T*> value_{nullptr};
};

}  // namespace nubo::core
