#pragma once
// Keeps the log records a test produces, in place of the terminal output, while it lives.
#include "core/log/log.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::testing {

struct Logged {
    core::log::Level level;
    std::string target;
    std::string message;
    std::map<std::string, std::string> fields;
};

class LogCapture {
public:
    // Records of exactly `target` (every target when empty) that pass `filter`.
    explicit LogCapture(std::string target = {}, std::string_view filter = "debug") : target_(std::move(target)) {
        core::log::Options options;
        options.filter = core::log::Filter::parse(filter);
        options.color = false;
        core::log::init(std::move(options), {[this](const core::log::Record& r) {
                            if (!target_.empty() && r.target != target_) return;
                            Logged l{r.level, std::string(r.target), std::string(r.message), {}};
                            for (const auto& f : r.fields) l.fields[f.name] = f.value.to_string();
                            {
                                std::lock_guard g(mutex_);
                                logged_.push_back(std::move(l));
                            }
                            changed_.notify_all();
                        }});
    }
    ~LogCapture() { core::log::init(core::log::Options{}, {}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Logged> records() const {
        std::lock_guard g(mutex_);
        return logged_;
    }
    std::vector<Logged> with_message(std::string_view message) const {
        std::lock_guard g(mutex_);
        std::vector<Logged> out;
        for (const auto& l : logged_)
            if (l.message == message) out.push_back(l);
        return out;
    }

    // Waits until a record whose message starts with `prefix` has been written; false when
    // `limit` passes first.
    bool wait_for(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock g(mutex_);
        return changed_.wait_for(g, limit, [&] {
            for (const auto& l : logged_)
                if (l.message.starts_with(prefix)) return true;
            return false;
        });
    }

private:
    std::string target_;
    mutable std::mutex mutex_;  // guards logged_
    mutable std::condition_variable changed_;
    std::vector<Logged> logged_;
};

}  // namespace nubo::testing
