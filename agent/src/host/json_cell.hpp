#pragma once
// A JSON value that one refresh task replaces or amends while any task copies it out.
#include <nlohmann/json.hpp>

#include <mutex>
#include <utility>

namespace nubo::host {

class JsonCell {
public:
    // An empty object until the first update.
    nlohmann::json copy() const {
        std::lock_guard g(mutex_);
        return value_;
    }
    // Runs `change` on the value under the lock.
    template <class F>
    void update(F&& change) {
        std::lock_guard g(mutex_);
        std::forward<F>(change)(value_);
    }

private:
    mutable std::mutex mutex_;  // guards value_
    nlohmann::json value_ = nlohmann::json::object();
};

}  // namespace nubo::host
