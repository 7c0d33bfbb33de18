#include "shared/src/telemetry/metrics.hpp"

#include "core/env.hpp"
#include "core/http/client.hpp"
#include "core/http/params.hpp"
#include "core/log/log.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

namespace nubo::telemetry {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "nubo_shared::telemetry";
constexpr std::chrono::seconds kDefaultInterval{15};
// Far beyond any sensible interval, and well inside what the steady clock can add without overflow.
constexpr std::chrono::seconds kMaxInterval{100LL * 365 * 24 * 3600};
constexpr std::chrono::seconds kPushTimeout{5};

std::atomic<bool> g_metrics_on{false};

std::string_view kind_text(Kind kind) {
    switch (kind) {
        case Kind::counter: return "counter";
        case Kind::gauge: return "gauge";
        case Kind::histogram: return "histogram";
    }
    return "gauge";
}

std::string escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string label_text(Labels labels) {
    std::string out;
    for (const auto& l : labels) {
        if (!out.empty()) out += ',';
        out += l.key;
        out += "=\"";
        out += escape(l.value);
        out += '"';
    }
    return out;
}

// Shortest digits that read back as the same double, written out without an exponent: large
// numbers are padded with zeros rather than showing their exact binary expansion.
std::string number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, r.ptr);  // like "-1.2345e-07"
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    auto exp_text = sci.substr(e + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // The value is 0.d1d2d3... times 10^(exponent + 1).
    const int point = exponent + 1;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

void append_line(std::string& out, std::string_view name, std::string_view suffix, std::string_view labels,
                 std::string_view value) {
    out += name;
    out += suffix;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += value;
    out += '\n';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

core::Task<void> push_loop(std::string url, std::chrono::steady_clock::duration interval) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    bool failing = false;
    for (;;) {
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);

        sample_process();
        core::http::ClientRequest request;
        request.method = "POST";
        request.url = url;
        request.body = render();
        request.timeout = kPushTimeout;
        auto response = co_await core::http::fetch(std::move(request));

        std::optional<std::string> problem;
        if (!response) problem = response.error().what();
        else if (response->status >= 400 && response->status <= 599)
            problem = fmt::format("the metrics store answered with status {}", response->status);
        if (!problem) {
            failing = false;
        } else if (!failing) {
            // One warning per run of failures; the next push sends everything again anyway.
            core::log::warn(kTarget, "Could not push metrics", {{"error", *problem}});
            failing = true;
        }

        // Ticks missed during a slow push are skipped, not made up in a burst.
        next += interval;
        auto now = std::chrono::steady_clock::now();
        if (next <= now) next += ((now - next) / interval + 1) * interval;
    }
}

}  // namespace

// ----- registry -----

void Registry::record_value(std::string_view name, Labels labels, double value, Op op) {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    try {
        if (kinds_.find(name) == kinds_.end())
            kinds_.emplace(std::string(name), (op == Op::count || op == Op::total) ? Kind::counter : Kind::gauge);
        auto it = series_.try_emplace({std::string(name), label_text(labels)}, 0.0).first;
        auto* v = std::get_if<double>(&it->second);
        if (!v) return;  // a histogram: wrong shape, ignored
        switch (op) {
            case Op::count:
            case Op::add: *v += value; break;
            case Op::gauge:
            case Op::total: *v = value; break;
        }
    } catch (...) {
        broken_ = true;
    }
}

void Registry::count(std::string_view name, Labels labels, double value) { record_value(name, labels, value, Op::count); }
void Registry::add(std::string_view name, Labels labels, double value) { record_value(name, labels, value, Op::add); }
void Registry::gauge(std::string_view name, Labels labels, double value) { record_value(name, labels, value, Op::gauge); }
void Registry::total(std::string_view name, Labels labels, double value) { record_value(name, labels, value, Op::total); }

void Registry::observe(std::string_view name, Labels labels, double value) {
    observe_in(name, labels, value, kDefaultBounds);
}

void Registry::observe_in(std::string_view name, Labels labels, double value, std::span<const double> bounds) {
    std::lock_guard lock(mutex_);
    if (broken_) return;
    try {
        if (kinds_.find(name) == kinds_.end()) kinds_.emplace(std::string(name), Kind::histogram);
        auto key = std::make_pair(std::string(name), label_text(labels));
        auto it = series_.find(key);
        if (it == series_.end()) {
            Histogram h;
            h.bounds.assign(bounds.begin(), bounds.end());
            h.buckets.assign(bounds.size(), 0);
            it = series_.emplace(std::move(key), std::move(h)).first;
        }
        auto* h = std::get_if<Histogram>(&it->second);
        if (!h) return;  // a value series: wrong shape, ignored
        // Each observation lands in the first bucket that holds it; render accumulates.
        for (std::size_t i = 0; i < h->bounds.size(); ++i) {
            if (value <= h->bounds[i]) {
                ++h->buckets[i];
                break;
            }
        }
        h->sum += value;
        ++h->count;
    } catch (...) {
        broken_ = true;
    }
}

std::string Registry::render() const {
    std::lock_guard lock(mutex_);
    if (broken_) return {};
    try {
        std::string out;
        const std::string* previous = nullptr;
        for (const auto& [key, series] : series_) {
            const auto& [name, labels] = key;
            if (!previous || *previous != name) {
                auto kind = kinds_.find(name);
                out += "# TYPE ";
                out += name;
                out += ' ';
                out += kind == kinds_.end() ? "gauge" : kind_text(kind->second);
                out += '\n';
                previous = &name;
            }
            if (const auto* v = std::get_if<double>(&series)) {
                append_line(out, name, "", labels, number(*v));
                continue;
            }
            const auto& h = std::get<Histogram>(series);
            const std::string_view sep = labels.empty() ? "" : ",";
            std::uint64_t running = 0;
            auto bucket = [&](std::string_view le, std::uint64_t n) {
                out += name;
                out += "_bucket{";
                out += labels;
                out += sep;
                out += "le=\"";
                out += le;
                out += "\"} ";
                out += std::to_string(n);
                out += '\n';
            };
            for (std::size_t i = 0; i < h.bounds.size(); ++i) {
                running += h.buckets[i];
                bucket(number(h.bounds[i]), running);
            }
            bucket("+Inf", h.count);
            append_line(out, name, "_sum", labels, number(h.sum));
            append_line(out, name, "_count", labels, std::to_string(h.count));
        }
        return out;
    } catch (...) {
        return {};
    }
}

Registry& Registry::global() {
    // Never destroyed: recordings may still come in while the process winds down.
    static Registry* registry = new Registry;
    return *registry;
}

// ----- process-wide recording -----

bool metrics_on() { return g_metrics_on.load(std::memory_order_relaxed); }

void count(std::string_view name, Labels labels, double value) {
    if (metrics_on()) Registry::global().count(name, labels, value);
}
void add(std::string_view name, Labels labels, double value) {
    if (metrics_on()) Registry::global().add(name, labels, value);
}
void gauge(std::string_view name, Labels labels, double value) {
    if (metrics_on()) Registry::global().gauge(name, labels, value);
}
void total(std::string_view name, Labels labels, double value) {
    if (metrics_on()) Registry::global().total(name, labels, value);
}
void observe(std::string_view name, Labels labels, double value) {
    if (metrics_on()) Registry::global().observe(name, labels, value);
}
void observe_in(std::string_view name, Labels labels, double value, std::span<const double> bounds) {
    if (metrics_on()) Registry::global().observe_in(name, labels, value, bounds);
}

std::string render() { return Registry::global().render(); }

void sample_process() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1'000'000.0; };
        total("process_cpu_seconds_total", {}, seconds(usage.ru_utime) + seconds(usage.ru_stime));
    }
    // statm: total and resident size, in pages.
    std::ifstream statm("/proc/self/statm");
    unsigned long long size_pages = 0, resident_pages = 0;
    long page = ::sysconf(_SC_PAGESIZE);
    if (statm >> size_pages >> resident_pages && page > 0)
        gauge("process_resident_memory_bytes", {}, static_cast<double>(resident_pages) * static_cast<double>(page));
}

// ----- settings and push -----

std::optional<std::string> base_url(const char* name) {
    auto value = core::env::get(name);
    if (!value) return std::nullopt;
    std::string_view v = *value;
    while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
    while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

std::string host() {
    char buf[257] = {0};
    if (::gethostname(buf, sizeof buf - 1) != 0) return "unknown";
    std::string name = core::repair_utf8(std::string_view(buf, ::strnlen(buf, sizeof buf - 1)));
    name = name.substr(0, name.find('.'));
    return name.empty() ? "unknown" : name;
}

namespace detail {

std::chrono::seconds push_interval(std::optional<std::string_view> setting) {
    if (!setting) return kDefaultInterval;
    std::string_view v = *setting;
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) return kDefaultInterval;
    std::uint64_t secs = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
    if (ec != std::errc() || end != v.data() + v.size()) return kDefaultInterval;
    if (secs == 0) return std::chrono::seconds(1);
    if (secs > static_cast<std::uint64_t>(kMaxInterval.count())) return kMaxInterval;
    return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

std::string push_url(std::string_view base, std::string_view service, std::string_view host) {
    return fmt::format("{}/api/v1/import/prometheus?extra_label=service={}&extra_label=host={}", base,
                       core::http::percent_encode(service), core::http::percent_encode(host));
}

void spawn_push(asio::io_context& io, std::string url, std::chrono::milliseconds interval) {
    core::spawn(io.get_executor(), push_loop(std::move(url), std::max(interval, std::chrono::milliseconds(1))),
                "metrics push");
}

}  // namespace detail

void start(std::string_view service, asio::io_context& io) {
    auto base = base_url("WORLD_METRICS_URL");
    if (!base) return;
    if (g_metrics_on.exchange(true)) return;  // one push task per process
    auto setting = core::env::get("WORLD_METRICS_INTERVAL_SECS");
    auto interval = detail::push_interval(setting ? std::optional<std::string_view>(*setting) : std::nullopt);
    detail::spawn_push(io, detail::push_url(*base, service, host()), interval);
}

}  // namespace nubo::telemetry
