#include "agent/src/remote_runner/runner_loop.hpp"

#include "agent/src/cli/job.hpp"
#include "agent/src/remote_runner/capabilities.hpp"
#include "agent/src/remote_runner/heartbeats.hpp"
#include "agent/src/remote_runner/job_driver.hpp"
#include "agent/src/remote_runner/job_task.hpp"
#include "agent/src/remote_runner/outage.hpp"
#include "agent/src/remote_runner/wake_stream.hpp"

#include "shared/src/run_recording/disk_room.hpp"

#include "agent/src/remote_runner/sleep.hpp"
#include "core/log/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>

namespace nubo::remote_runner {

using Clock = std::chrono::steady_clock;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::chrono::seconds kBeatEvery{15};
constexpr std::chrono::seconds kPausedPoll{15};
constexpr std::chrono::seconds kShortIdle{15};
constexpr std::chrono::seconds kLongIdle{45};
constexpr std::chrono::seconds kOutageFlush{15};
constexpr std::array<std::string_view, 5> kConversationKinds = {"turn", "aside", "direct", "quick", "action"};

// A counting semaphore whose permits go back when their holder ends.
class Slots : public std::enable_shared_from_this<Slots> {
public:
    explicit Slots(std::uint64_t permits) : free_(std::max<std::uint64_t>(permits, 1)) {}

    class Permit {
    public:
        explicit Permit(std::shared_ptr<Slots> slots) : slots_(std::move(slots)) {}
        Permit(Permit&&) noexcept = default;
        ~Permit() {
            if (slots_) slots_->give_back();
        }

    private:
        std::shared_ptr<Slots> slots_;
    };

    bool any_free() const {
        std::lock_guard g(mutex_);
        return free_ > 0;
    }
    core::Task<Permit> take() {
        auto self = shared_from_this();
        // A plain pointer (`self` keeps it alive): gcc 12 destroys a by-value coroutine argument
        // twice inside co_await, which a shared_ptr capture does not survive.
        Slots* slots = self.get();
        co_await freed_.wait_until([slots] { return slots->try_take(); });
        co_return Permit(self);
    }

private:
    bool try_take() {
        std::lock_guard g(mutex_);
        if (free_ == 0) return false;
        --free_;
        return true;
    }
    void give_back() {
        {
            std::lock_guard g(mutex_);
            ++free_;
        }
        freed_.notify_waiters();
    }

    mutable std::mutex mutex_;  // guards free_
    std::uint64_t free_;
    core::Notify freed_;
};

bool conversation_kind(std::string_view kind) {
    return std::ranges::find(kConversationKinds, kind) != kConversationKinds.end();
}

}  // namespace

bool BeatClock::due(Clock::time_point now, bool disk_low_now, bool terminal_now) const {
    if (!last) return true;
    if (std::chrono::duration_cast<std::chrono::seconds>(now - *last) >= kBeatEvery) return true;
    return disk_low_now != disk_low || terminal_now != terminal;
}

std::vector<std::string> offered_kinds(const Offer& offer) {
    bool workspace = offer.workspace_free && !offer.disk_low;
    if ((!offer.conversation_free && !workspace) || offer.free_uids == 0) return {};
    return claimable_kinds(offer.conversation_free, workspace);
}

std::optional<std::chrono::milliseconds> pace_after(const runners::RunnerPolled& answer, bool idle_short) {
    if (answer.job || answer.shell || answer.terminal) return std::nullopt;
    if (answer.retry) return std::chrono::seconds(2) + wall_jitter(std::chrono::system_clock::now());
    return idle_short ? kShortIdle : kLongIdle;
}

core::Task<Result<>> runner_loop(RunnerApi api, std::filesystem::path root, resources::Budget budget,
                                 SharedRunningJobs running, outbox::Outbox outbox, StopChannel::Receiver stop,
                                 github_feed::FeedSwitch feed_switch) {
    auto ex = co_await core::asio::this_coro::executor;
    auto conversation = std::make_shared<Slots>(budget.chat_slots);
    auto workspace = std::make_shared<Slots>(budget.work_slots);
    ClaimSwitches switches;
    auto job_end = std::make_shared<core::Notify>();
    auto poll_wake = std::make_shared<core::Notify>();
    auto job_wake = std::make_shared<core::Notify>();
    auto wake_stream = spawn_wake_stream(ex, api, WakeSignals{poll_wake, job_wake});
    auto [fatal_tx, fatal_rx] = core::Channel<Error>::make();
    BeatClock beats;
    Outage outage("poll");
    StopParts parts{api, root, running, outbox, job_end};
    Driver driver{api, root, nullptr, job_wake, {}, {}};
    Execute execute = [driver](const runners::RunnerJob& job, cli::JobContext context, outbox::Lane lane,
                               SharedStageTimes times) {
        return execute_job(driver, job, std::move(context), std::move(lane), std::move(times));
    };

    for (;;) {
        if (auto fatal = fatal_rx.try_recv()) co_return fail(co_await stop_after_fatal(parts, std::move(*fatal)));
        if (stop.try_recv()) break;

        // Shell commands, terminals, live views and pull-request checks are not offered: this
        // runner has no tasks for them.
        runners::RunnerPoll poll;
        Offer offer{conversation->any_free(), workspace->any_free(), !run_recording::has_room(root.string()),
                    cli::JobUid::free()};
        poll.kinds = offered_kinds(offer);
        constexpr bool terminal_allowed = false;
        auto now = Clock::now();
        bool beat = beats.due(now, offer.disk_low, terminal_allowed);
        if (beat) {
            runners::RunnerHeartbeat heartbeat;
            heartbeat.capabilities = capabilities();
            heartbeat.capabilities["terminal"] = terminal_allowed;
            heartbeat.leases = held_leases(*running, outbox.finishing());
            heartbeat.disk_low = offer.disk_low;
            poll.heartbeat = std::move(heartbeat);
        }

        if (outage.failures() > 0 && !outbox.finishing().empty()) co_await outbox.flush(kOutageFlush);

        auto asked = Clock::now();
        auto answer = co_await api.poll_with(poll, switches);
        // A stop message cuts the pauses short, so that a stop never waits out a back-off.
        auto pause = [&](std::chrono::milliseconds wait) -> core::Task<bool> {
            auto woke = co_await (sleep_for(wait) || stop.recv());
            co_return woke.index() == 1;
        };
        if (!answer) {
            if (co_await pause(outage.failed(answer.error()))) break;
            continue;
        }
        if (answer->github_feed)
            feed_switch->store(*answer->github_feed ? github_feed::kSwitchOn : github_feed::kSwitchOff,
                               std::memory_order_release);
        if (answer->status == "paused") {
            if (co_await pause(kPausedPoll)) break;
            continue;
        }
        outage.recovered();
        if (beat) {
            beats.last = Clock::now();
            beats.disk_low = offer.disk_low;
            beats.terminal = terminal_allowed;
        }

        if (answer->job) {
            auto job = std::move(*answer->job);
            auto claim_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
            auto& slots = conversation_kind(job.kind) ? conversation : workspace;
            auto permit = co_await slots->take();
            auto uid = co_await cli::JobUid::take();
            if (!uid) uid = std::unexpected(std::move(uid.error()).add_context("job uid setup failed"));
            auto lane = outbox.lane(job.lease_id);
            running->add(job.lease_id, job.workspace.key);
            core::log::info(kLogTarget, "Runner job claimed",
                            {{"run", core::to_string(job.run_id)}, {"agent", core::to_string(job.agent_id)},
                             {"kind", job.kind}, {"lease", core::to_string(job.lease_id)}, {"claim_ms", claim_ms}});
            JobStart start{std::make_shared<Slots::Permit>(std::move(permit)),
                           std::move(uid),
                           static_cast<std::uint64_t>(claim_ms),
                           std::move(job),
                           std::move(lane),
                           fatal_tx,
                           running,
                           job_end};
            core::spawn(ex, job_task(std::move(start), execute), "runner job");
        }

        auto wait = pace_after(*answer, poll.kinds.empty() || offer.disk_low);
        if (!wait) continue;
        if (answer->retry) {
            if (co_await pause(*wait)) break;
            continue;
        }
        auto woke = co_await (poll_wake->wait() || job_end->wait() || sleep_for(*wait) || fatal_rx.recv() || stop.recv());
        if (woke.index() == 3) {
            if (auto& fatal = std::get<3>(woke)) co_return fail(co_await stop_after_fatal(parts, std::move(*fatal)));
        } else if (woke.index() == 4) {
            break;
        }
    }
    co_await stop_after_sigterm(parts);
    co_return Result<>{};
}

}  // namespace nubo::remote_runner
