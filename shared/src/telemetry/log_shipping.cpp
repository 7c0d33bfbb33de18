#include "shared/src/telemetry/log_shipping.hpp"

#include "core/broadcast.hpp"
#include "core/http/client.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "shared/src/telemetry/metrics.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

namespace nubo::telemetry {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kSendTimeout{5};
constexpr std::chrono::milliseconds kPause{500};

// The records waiting to be shipped.
struct LogQueue {
    std::mutex mutex;  // guards lines
    std::deque<nlohmann::json> lines;
    core::Notify ready;  // one permit: a push while the task is busy is not lost

    void push(nlohmann::json line) {
        {
            std::lock_guard g(mutex);
            if (lines.size() >= detail::kLogQueueCapacity) return;
            lines.push_back(std::move(line));
        }
        ready.notify_one();
    }

    std::vector<nlohmann::json> take(std::size_t most) {
        std::lock_guard g(mutex);
        std::vector<nlohmann::json> out;
        while (!lines.empty() && out.size() < most) {
            out.push_back(std::move(lines.front()));
            lines.pop_front();
        }
        return out;
    }
};

nlohmann::json field_value(const core::log::Value& value) {
    return std::visit(
        [](const auto& x) -> nlohmann::json {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, double>) {
                if (!std::isfinite(x)) return nullptr;
            }
            return x;
        },
        value.v);
}

core::Task<void> ship(std::string url, std::shared_ptr<LogQueue> queue) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    bool failing = false;
    for (;;) {
        auto batch = queue->take(detail::kLogBatch);
        if (batch.empty()) {
            co_await queue->ready.wait();
            continue;
        }
        core::http::ClientRequest request("POST", url);
        request.timeout = kSendTimeout;
        for (const auto& line : batch) {
            if (!request.body.empty()) request.body += '\n';
            request.body += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        auto answer = co_await core::http::fetch(std::move(request));
        std::optional<std::string> problem;
        if (!answer) problem = answer.error().what();
        else if (answer->status >= 400 && answer->status <= 599)
            problem = fmt::format("the log store answered with status {}", answer->status);
        // Not through the logger: its records would only queue up behind the ones that failed.
        if (problem && !failing) std::fprintf(stderr, "Could not ship logs: %s\n", problem->c_str());
        failing = problem.has_value();
        pause.expires_after(kPause);
        co_await pause.async_wait(asio::use_awaitable);
    }
}

}  // namespace

namespace detail {

std::string log_intake_url(std::string_view base) {
    return fmt::format("{}/insert/jsonline?_stream_fields=service,host&_msg_field=_msg&_time_field=_time", base);
}

std::string log_time(std::chrono::system_clock::time_point at) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(at - seconds).count();
    std::string out = fmt::format("{:%Y-%m-%dT%H:%M:%S}", seconds);
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
        else out += fmt::format(".{:09}", nanos);
    }
    return out + "+00:00";
}

nlohmann::json log_line(const core::log::Record& record, std::string_view service, std::string_view host) {
    auto line = nlohmann::json::object();
    for (const auto& f : record.fields) line[f.name] = field_value(f.value);
    line["_msg"] = std::string(record.message);
    line["_time"] = log_time(record.time);
    line["level"] = core::text::lower_ascii(core::log::level_name(record.level));
    line["target"] = std::string(record.target);
    line["service"] = std::string(service);
    line["host"] = std::string(host);
    return line;
}

}  // namespace detail

std::optional<core::log::Layer> log_shipper(std::string_view service, asio::io_context& io) {
    auto base = base_url("WORLD_LOGS_URL");
    if (!base) return std::nullopt;
    auto queue = std::make_shared<LogQueue>();
    core::spawn(io.get_executor(), ship(detail::log_intake_url(*base), queue), "log shipping");
    return core::log::Layer([queue, service = std::string(service), host = host()](const core::log::Record& r) {
        queue->push(detail::log_line(r, service, host));
    });
}

}  // namespace nubo::telemetry
