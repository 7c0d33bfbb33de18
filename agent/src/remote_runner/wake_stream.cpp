#include "agent/src/remote_runner/wake_stream.hpp"

#include "core/log/log.hpp"
#include "core/utf8.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/steady_timer.hpp>

namespace nubo::remote_runner {

namespace {

constexpr std::chrono::seconds kWorkingStream{60};
constexpr std::string_view kWakeLine = "event: wake";

core::Task<void> run_wake_stream(RunnerApi api, WakeSignals signals, std::shared_ptr<std::atomic<bool>> stop,
                                 std::shared_ptr<boost::asio::cancellation_signal> keep_signal) {
    Outage outage("wake stream");
    auto ex = co_await core::asio::this_coro::executor;
    const std::function<void()> on_wake = [&signals] {
        signals.poll_wake->notify_one();
        signals.job_wake->notify_waiters();
    };
    while (!stop->load()) {
        auto started = std::chrono::steady_clock::now();
        auto listen = [&] { return api.listen_for_wakes(on_wake, stop.get()); };
        ConnectionEnd end = co_await core::blocking(listen);
        if (stop->load()) break;
        auto wait = after_connection(end, std::chrono::steady_clock::now() - started, outage);
        boost::asio::steady_timer timer(ex, wait);
        co_await timer.async_wait(core::asio::use_awaitable);
    }
    (void)keep_signal;
}

}  // namespace

std::size_t WakeLines::feed(std::string_view chunk) {
    std::size_t wakes = 0;
    while (!chunk.empty()) {
        auto newline = chunk.find('\n');
        if (newline == std::string_view::npos) {
            if (overlong_ || pending_.size() + chunk.size() > kLongestLine) {
                pending_.clear();
                overlong_ = true;
            } else {
                pending_.append(chunk);
            }
            return wakes;
        }
        if (!overlong_) {
            pending_.append(chunk.substr(0, newline));
            auto line = core::repair_utf8(pending_);
            while (line.ends_with('\r')) line.pop_back();
            if (line == kWakeLine) ++wakes;
        }
        pending_.clear();
        overlong_ = false;
        chunk.remove_prefix(newline + 1);
    }
    return wakes;
}

std::variant<std::monostate, StreamPaused, Error> RunnerApi::listen_for_wakes(const std::function<void()>& on_wake,
                                                                              const std::atomic<bool>* stop,
                                                                              std::chrono::milliseconds silence) const {
    core::http::ClientRequest request("GET", runner_url("/stream"));
    request.connect_timeout = kConnectTimeout;
    request.timeout = std::chrono::milliseconds(0);
    authorized(request);

    WakeLines lines;
    bool reading = false;
    auto sink = [&](std::string_view chunk) {
        reading = true;
        for (auto n = lines.feed(chunk); n > 0; --n) on_wake();
    };
    auto outcome = stream_client().stream_blocking(request, sink, silence, stop);
    if (!outcome) {
        if (reading) return std::move(outcome.error());
        return std::move(outcome.error()).add_context("runner stream failed");
    }
    auto status = outcome->head.status;
    if (status == 409) return StreamPaused{};
    if (status < 200 || status > 299) return status_error("runner stream", status);
    if (outcome->end == core::http::StreamEnd::silent) return Error("runner stream went silent");
    return std::monostate{};
}

std::chrono::milliseconds reconnect_delay() {
    return std::chrono::seconds(2) + wall_jitter(std::chrono::system_clock::now());
}

std::chrono::milliseconds after_connection(const ConnectionEnd& end, std::chrono::steady_clock::duration lived,
                                           Outage& outage) {
    if (std::holds_alternative<std::monostate>(end)) {
        outage.recovered();
        return reconnect_delay();
    }
    if (std::holds_alternative<StreamPaused>(end)) return kPausedWait;
    const auto& error = std::get<Error>(end);
    if (lived < kWorkingStream) return outage.failed(error);
    outage.recovered();
    core::log::debug(kLogTarget, "Runner wake stream dropped, reconnecting", {{"error", error.what()}});
    return reconnect_delay();
}

WakeStreamGuard::WakeStreamGuard(core::Executor ex, std::shared_ptr<std::atomic<bool>> stop,
                                 std::shared_ptr<boost::asio::cancellation_signal> signal)
    : ex_(std::move(ex)), stop_(std::move(stop)), signal_(std::move(signal)) {}

WakeStreamGuard::~WakeStreamGuard() {
    if (!stop_) return;  // moved from
    stop_->store(true);
    // The signal belongs to the stream's executor; a request in flight sees the flag instead.
    core::asio::post(ex_, [signal = signal_] { signal->emit(core::asio::cancellation_type::terminal); });
}

WakeStreamGuard spawn_wake_stream(core::Executor ex, RunnerApi api, WakeSignals signals) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto signal = std::make_shared<boost::asio::cancellation_signal>();
    core::asio::co_spawn(ex, run_wake_stream(std::move(api), std::move(signals), stop, signal),
                         boost::asio::bind_cancellation_slot(signal->slot(), [stop](std::exception_ptr ep) {
                             if (ep && !stop->load()) core::detail::log_task_failure("wake stream", ep);
                         }));
    return WakeStreamGuard(ex, std::move(stop), std::move(signal));
}

}  // namespace nubo::remote_runner
