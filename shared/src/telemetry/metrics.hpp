#pragma once
// The process-wide metrics registry (counters, gauges, histograms split into series by labels)
// and its push, in the Prometheus text format, to the store named by WORLD_METRICS_URL. Metrics
// are off until `start` turns them on; while off every recording is one atomic read.
#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace nubo::telemetry {

struct Label {
    std::string_view key;
    std::string_view value;
};

// A view of the labels of one recording, in the caller's order; that order is part of the
// series' identity. Built from a braced list at the call or from a span of Label; being a view,
// it is for passing, not for keeping.
class Labels {
public:
    Labels() = default;
    Labels(std::initializer_list<Label> list) : items_(list.begin(), list.size()) {}
    Labels(std::span<const Label> items) : items_(items) {}
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    bool empty() const { return items_.empty(); }

private:
    std::span<const Label> items_;
};

enum class Kind { counter, gauge, histogram };

inline constexpr std::array<double, 16> kDefaultBounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1,
                                                       2.5,   5,    10,    30,   60,  300,  1800, 3600};

// One registry of series. The process has one behind the free functions below; tests make their own.
class Registry {
public:
    void count(std::string_view name, Labels labels, double value);
    void add(std::string_view name, Labels labels, double value);
    void gauge(std::string_view name, Labels labels, double value);
    void total(std::string_view name, Labels labels, double value);
    void observe(std::string_view name, Labels labels, double value);
    // The bounds count only when the series is new; later ones are ignored.
    void observe_in(std::string_view name, Labels labels, double value, std::span<const double> bounds);

    // The whole registry in the Prometheus text format.
    std::string render() const;

    static Registry& global();

private:
    struct Histogram {
        std::vector<double> bounds;
        std::vector<std::uint64_t> buckets;
        double sum = 0;
        std::uint64_t count = 0;
    };
    using Series = std::variant<double, Histogram>;
    enum class Op { count, add, gauge, total };

    void record_value(std::string_view name, Labels labels, double value, Op op);

    mutable std::mutex mutex_;  // guards everything below
    bool broken_ = false;       // an update failed half-way: the maps are no longer trusted
    std::map<std::string, Kind, std::less<>> kinds_;
    std::map<std::pair<std::string, std::string>, Series> series_;
};

// True once `start` has turned metrics on.
bool metrics_on();

// Recordings into the process registry; each does nothing while metrics are off.
void count(std::string_view name, Labels labels, double value);  // counter += value
void add(std::string_view name, Labels labels, double value);    // gauge += value
void gauge(std::string_view name, Labels labels, double value);  // gauge = value
void total(std::string_view name, Labels labels, double value);  // counter = a total the system keeps
void observe(std::string_view name, Labels labels, double value);
void observe_in(std::string_view name, Labels labels, double value, std::span<const double> bounds);

// The process registry as exposition text.
std::string render();
// Records process_cpu_seconds_total and process_resident_memory_bytes.
void sample_process();

// Turns metrics on and spawns the push task on `io` when WORLD_METRICS_URL is set; only the first
// call that finds the setting does anything. Never fails.
void start(std::string_view service, boost::asio::io_context& io);

// The base address in the environment variable `name`: trimmed, trailing slashes removed; nothing
// when unset, not UTF-8 or empty.
std::optional<std::string> base_url(const char* name);
// The short host name (before the first "."), or "unknown".
std::string host();

namespace detail {
// WORLD_METRICS_INTERVAL_SECS as the push task reads it: 15 when unusable, at least 1.
std::chrono::seconds push_interval(std::optional<std::string_view> setting);
std::string push_url(std::string_view base, std::string_view service, std::string_view host);
// The push loop itself, with any interval.
void spawn_push(boost::asio::io_context& io, std::string url, std::chrono::milliseconds interval);
}  // namespace detail

}  // namespace nubo::telemetry
