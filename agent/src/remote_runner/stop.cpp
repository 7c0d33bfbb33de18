#include "agent/src/remote_runner/stop.hpp"

#include "agent/src/cli/environment.hpp"
#include "agent/src/remote_runner/heartbeats.hpp"

#include "shared/src/runners/poll.hpp"

#include "agent/src/remote_runner/sleep.hpp"
#include "core/log/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>

namespace nubo::remote_runner {

using Clock = std::chrono::steady_clock;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::chrono::seconds kUpdateDrain{20};
constexpr std::chrono::seconds kFatalDrain{30};
constexpr std::chrono::seconds kBeatEvery{15};
constexpr std::chrono::seconds kHandOver{10};

core::Task<void> first_signal(int number) {
    boost::asio::signal_set signals(co_await core::asio::this_coro::executor, number);
    boost::system::error_code ec;
    co_await signals.async_wait(boost::asio::redirect_error(core::asio::use_awaitable, ec));
}

}  // namespace

core::Notify& update_notify::notify() {
    static core::Notify notify;
    return notify;
}

core::Task<void> sigterm_task(StopChannel::Sender stop) {
    co_await first_signal(SIGTERM);
    stop.send(std::monostate{});
}

core::Task<void> sigusr1_task(StopChannel::Sender stop) {
    co_await first_signal(SIGUSR1);
    core::log::info(kLogTarget, "Pausing running jobs so Nubo can restart for an update");
    UPDATE_PAUSE.store(true);
    update_notify::notify().notify_waiters();
    stop.send(std::monostate{});
}

runners::RunnerCompletion cut_short(std::string message, std::string workspace_key) {
    runners::RunnerCompletion c;
    c.exit_code = 1;
    c.error = std::move(message);
    c.workspace_key = std::move(workspace_key);
    c.retryable = true;
    return c;
}

core::Task<void> wind_down(const StopParts& parts, std::string message, std::chrono::seconds drain) {
    auto deadline = Clock::now() + drain;
    while (!parts.running->empty() && Clock::now() < deadline) {
        auto finishing = parts.outbox.finishing();
        auto held = held_leases(*parts.running, finishing);
        auto bound = std::min(Clock::now() + kBeatEvery, deadline);
        auto beat = co_await (parts.api.heartbeat_runner(held) || sleep_until(bound));
        if (beat.index() == 1) core::log::warn(kLogTarget, "Runner heartbeat timed out");
        else if (auto& status = std::get<0>(beat); !status)
            core::log::warn(kLogTarget, "Runner heartbeat failed", {{"error", status.error().what()}});
        if (parts.running->empty()) break;
        co_await (parts.job_end->wait() || sleep_until(std::min(Clock::now() + kBeatEvery, deadline)));
    }
    for (auto& [lease, key] : parts.running->take_all()) {
        // Named: gcc 12 destroys a temporary argument of a coroutine twice inside co_await.
        auto report = cut_short(message, key);
        auto handed = co_await (parts.outbox.complete(lease, std::move(report)) ||
                                sleep_until(Clock::now() + kHandOver));
        if (handed.index() == 1) {
            core::log::warn(kLogTarget,
                            "Nubo did not take an unfinished job's report before stopping, it stays queued for the "
                            "next start",
                            {{"lease_id", core::to_string(lease)}});
        }
    }
}

core::Task<void> stop_after_sigterm(const StopParts& parts) {
    if (UPDATE_PAUSE.load(std::memory_order_acquire)) {
        co_await wind_down(parts, std::string(kUpdatePauseText), kUpdateDrain);
        co_return;
    }
    auto drain = cli::env_secs("WORLD_RUNNER_DRAIN_SECS", 30);
    core::log::info(kLogTarget, "Runner received SIGTERM, letting running jobs finish before stopping",
                    {{"drain_secs", drain}});
    co_await wind_down(parts, "runner stopped before the job finished", std::chrono::seconds(drain));
}

core::Task<Error> stop_after_fatal(const StopParts& parts, Error error) {
    core::log::warn(kLogTarget, "Runner job failed fatally, letting other jobs finish before restarting",
                    {{"error", error.what()}});
    co_await wind_down(parts, "runner restarted after another job failed: " + error.what(), kFatalDrain);
    co_return error;
}

}  // namespace nubo::remote_runner
