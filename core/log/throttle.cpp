#include "core/log/throttle.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nubo::core::log {

using Clock = std::chrono::steady_clock;

namespace detail {

struct ThrottleState {
    ThrottleState(Level l, std::string_view t, std::string_view w, std::size_t b, std::chrono::milliseconds i)
        : level(l), target(t), what(w), burst(b), interval(i) {}

    const Level level;
    const std::string target;
    const std::string what;
    const std::size_t burst;
    const std::chrono::milliseconds interval;

    std::mutex mutex;  // guards what follows
    Clock::time_point window_end{};
    std::size_t written = 0;
    std::uint64_t left_out = 0;
    bool scheduled = false;  // the flusher holds an entry for this state

    void summarise(std::uint64_t count) const {
        auto ms = interval.count();
        std::string span = ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
        log::write(level, target, fmt::format("{}: {} more left out of the log in the last {}", what, count, span),
                   {{"left_out", count}});
    }
};

}  // namespace detail

namespace {

using detail::ThrottleState;

// Writes the summaries when their intervals end, on a thread of its own, so that the count of a
// flood shows up even when nothing follows it.
class Flusher {
public:
    ~Flusher() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            // A forked child has a copy of this object but not the thread.
            if (::getpid() == owner_) thread_.join();
            else thread_.detach();
        }
        flush_all();
    }

    void add(std::shared_ptr<ThrottleState> state, Clock::time_point when) {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        due_.emplace(when, std::move(state));
        if (!thread_.joinable()) {
            owner_ = ::getpid();
            thread_ = std::thread([this] { run(); });
        }
        changed_.notify_one();
    }

    void flush_all() {
        decltype(due_) all;
        {
            std::lock_guard lock(mutex_);
            all.swap(due_);
        }
        for (auto& [when, state] : all) settle(state, true);
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (due_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto first = due_.begin()->first;
            if (Clock::now() < first) {
                changed_.wait_until(lock, first);
                continue;
            }
            std::vector<std::shared_ptr<ThrottleState>> ready;
            auto now = Clock::now();
            while (!due_.empty() && due_.begin()->first <= now) {
                ready.push_back(std::move(due_.begin()->second));
                due_.erase(due_.begin());
            }
            lock.unlock();
            for (auto& state : ready) settle(state, false);
            lock.lock();
        }
    }

    // Writes what `state` owes once its window is over (or at once when forced); a window that
    // moved on meanwhile is looked at again at its own end.
    void settle(const std::shared_ptr<ThrottleState>& state, bool force) {
        std::uint64_t owed = 0;
        std::optional<Clock::time_point> again;
        {
            std::lock_guard lock(state->mutex);
            if (!force && Clock::now() < state->window_end && state->left_out > 0) {
                again = state->window_end;
            } else {
                owed = state->left_out;
                state->left_out = 0;
                state->scheduled = false;
            }
        }
        if (owed > 0) state->summarise(owed);
        if (again) add(state, *again);
    }

    std::mutex mutex_;  // guards due_, stop_, thread_ and owner_
    std::condition_variable changed_;
    std::multimap<Clock::time_point, std::shared_ptr<ThrottleState>> due_;
    bool stop_ = false;
    std::thread thread_;
    pid_t owner_ = 0;
};

Flusher& flusher() {
    static Flusher f;
    return f;
}

}  // namespace

Throttled::Throttled(Level level, std::string_view target, std::string_view what, std::size_t burst,
                     std::chrono::milliseconds interval)
    : state_(std::make_shared<ThrottleState>(level, target, what, burst, interval)) {}

Throttled::~Throttled() = default;

void Throttled::write(std::string_view message, const Fields& fields) {
    auto& s = *state_;
    if (!enabled(s.target, s.level)) return;
    auto now = Clock::now();
    std::uint64_t owed = 0;
    bool pass = false;
    std::optional<Clock::time_point> schedule;
    {
        std::lock_guard lock(s.mutex);
        if (now >= s.window_end) {
            owed = s.left_out;
            s.left_out = 0;
            s.written = 0;
            s.window_end = now + s.interval;
        }
        pass = s.written < s.burst;
        if (pass) {
            ++s.written;
        } else {
            ++s.left_out;
            if (!s.scheduled) {
                s.scheduled = true;
                schedule = s.window_end;
            }
        }
    }
    if (owed > 0) s.summarise(owed);
    if (schedule) flusher().add(state_, *schedule);
    if (pass) log::write(s.level, s.target, message, fields);
}

void flush_throttled() { flusher().flush_all(); }

}  // namespace nubo::core::log
