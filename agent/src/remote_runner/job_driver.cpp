#include "agent/src/remote_runner/job_driver.hpp"

#include "agent/src/cli/steering.hpp"
#include "agent/src/remote_runner/build_cache/build_cache.hpp"
#include "agent/src/remote_runner/job_state.hpp"
#include "agent/src/remote_runner/job_work.hpp"
#include "agent/src/remote_runner/sleep.hpp"
#include "agent/src/remote_runner/spawned.hpp"
#include "agent/src/remote_runner/stop.hpp"

#include "shared/src/runners/poll.hpp"

#include "core/log/log.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <set>

namespace nubo::remote_runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

namespace {

constexpr std::string_view kTimedOut = "runner job timed out";
constexpr std::string_view kPaused = "Paused while Nubo restarted for an update";
constexpr std::string_view kRevoked = "runner lease was cancelled or revoked";
constexpr std::string_view kSleptLease = "runner lease ended while this device was asleep, so the run was stopped";
constexpr std::string_view kSleptLimit = "run reached its time limit while this device was asleep";
constexpr std::string_view kBeatTimedOut = "lease heartbeat timed out";
constexpr std::string_view kUncheckpointed = "runner stopped with uncheckpointed Claude session state: ";
constexpr std::chrono::seconds kSleepSlack{60};

// The work's end, seen by the driver.
struct WorkRun {
    std::optional<Result<runners::RunnerCompletion>> result;  // none when the work was stopped
    bool finished = false;
    core::Notify done;
};

bool quest_kind(std::string_view kind) { return kind == "task" || kind == "review" || kind == "followup"; }

template <class D>
std::chrono::seconds secs(D d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d);
}

void warn_unreachable(const Error& error, const Uuid& lease, std::chrono::seconds outage) {
    core::log::warn(kLogTarget, "Nubo is unreachable, the job keeps running and reports when it is back",
                    {{"error", error.what()}, {"lease_id", core::to_string(lease)}, {"outage_secs", outage.count()}});
}

void log_key_change(const Uuid& lease) {
    core::log::info(kLogTarget, "A key this run uses changed or was revoked, so its MCP servers stop",
                    {{"lease_id", core::to_string(lease)}});
}

void log_limit_change(const Uuid& lease, std::uint64_t secs) {
    core::log::info(kLogTarget, "Job time limit changed", {{"lease_id", core::to_string(lease)}, {"timeout_secs", secs}});
}

void log_steered(const Uuid& id, bool interrupt) {
    core::log::info(kLogTarget, "Steered follow-up into running job",
                    {{"steer_id", core::to_string(id)}, {"interrupt", interrupt}});
}

core::Task<void> deliver_follow_up(cli::SteerSender sender, steers::PendingSteer steer,
                                   std::shared_ptr<DeliveredSteers> delivered) {
    std::string text = steer.text;
    bool taken = co_await cli::deliver(sender, std::move(text), steer.interrupt, cli::kDeliverWait);
    if (!taken) co_return;
    log_steered(steer.id, steer.interrupt);
    delivered->push(steer.id);
}

// Waits for the notification, or forever without one.
core::Task<void> wait_on(core::Notify* notify) {
    if (notify) co_await notify->wait();
    else co_await sleep_until(Clock::time_point::max());
}

core::Task<void> run_work(std::shared_ptr<WorkRun> run, WorkInputs in) {
    auto job = in.job;
    auto context = in.context;
    auto root = in.root;
    auto result = co_await execute_job_inner(std::move(in));
    if (quest_kind(job->kind) && job->workspace.repo)
        core::spawn(co_await core::asio::this_coro::executor,
                    build_cache::keep_seed(context, root, *job->workspace.repo, job->agent_id,
                                           root / "workspaces" / job->workspace.key),
                    "build cache refresh");
    run->result = std::move(result);
}

runners::RunnerCompletion failed(const Error& error, std::optional<std::string> session, std::string workspace_key) {
    runners::RunnerCompletion c;
    c.exit_code = 1;
    c.error = error.what();
    c.session_id = std::move(session);
    c.workspace_key = std::move(workspace_key);
    c.retryable = UPDATE_PAUSE.load();
    return c;
}

core::Task<Result<runners::RunnerCompletion>> drive(Driver driver, runners::RunnerJob job_in, cli::JobContext context,
                                                    outbox::Lane lane, SharedStageTimes times) {
    auto ex = co_await core::asio::this_coro::executor;
    auto job = std::make_shared<const runners::RunnerJob>(std::move(job_in));
    const auto& lease = job->lease_id;
    const auto& timings = driver.timings;
    auto shared = std::make_shared<JobShared>();
    const bool steer = steering_on(*job);
    std::optional<cli::SteerSender> steer_tx;
    std::optional<cli::SteerReceiver> steer_rx;
    if (steer) {
        auto [tx, rx] = cli::SteerChannel::make();
        steer_tx.emplace(std::move(tx));
        steer_rx.emplace(std::move(rx));
    }

    auto run = std::make_shared<WorkRun>();
    asio::cancellation_signal cancel;
    WorkInputs inputs{job, driver.root, driver.storage, context, shared, std::move(steer_rx), lane, times,
                      driver.dispatcher};
    asio::co_spawn(ex, run_work(run, std::move(inputs)),
                   asio::bind_cancellation_slot(cancel.slot(), [run](std::exception_ptr) {
                       run->finished = true;
                       run->done.notify_one();
                   }));

    auto now = Clock::now();
    auto next_beat = now + timings.beat;
    const auto limit_start = now;
    const std::chrono::seconds first_limit{std::max<std::uint64_t>(job->timeout_secs, 1)};
    auto limit = first_limit;
    auto last_contact = now;
    auto last_contact_wall = Wall::now();
    const auto started_wall = last_contact_wall;
    std::set<Uuid> seen, reported;
    std::optional<Error> stop;

    while (!run->finished) {
        bool pausable = job->kind != "publish";
        if (pausable && UPDATE_PAUSE.load()) {
            stop = Error(std::string(kPaused));
            break;
        }
        core::Notify* wake = steer ? driver.wake.get() : nullptr;
        core::Notify* pause = pausable ? &update_notify::notify() : nullptr;
        auto woke = co_await (run->done.wait() || sleep_until(next_beat) || wait_on(wake) ||
                              sleep_until(limit_start + limit) || wait_on(pause));
        if (woke.index() == 0) continue;
        if (woke.index() == 3) {
            stop = Error(std::string(kTimedOut));
            break;
        }
        if (woke.index() == 4) {
            stop = Error(std::string(kPaused));
            break;
        }
        if (woke.index() == 1) next_beat = std::max(next_beat + timings.beat, Clock::now());

        runners::LeaseBeat beat;
        beat.steer = steer;
        for (const auto& id : shared->delivered->copy())
            if (!reported.contains(id)) beat.delivered.push_back(id);
        auto answer = co_await (driver.api.heartbeat_lease(lease, beat) || sleep_for(timings.beat_timeout));
        Result<LeaseOutcome> outcome = answer.index() == 0 ? std::move(std::get<0>(answer))
                                                           : Result<LeaseOutcome>(fail(std::string(kBeatTimedOut)));
        if (!outcome) {
            auto outage = secs(Clock::now() - last_contact);
            if (outage_warning_due(outage)) warn_unreachable(outcome.error(), lease, outage);
            if (outage >= timings.outage_limit) {
                stop = Error("runner could not reach Nubo for " + std::to_string(timings.outage_limit.count() / 60) +
                             " minutes, so the run was stopped");
                break;
            }
            continue;
        }
        if (std::holds_alternative<LeaseGone>(*outcome)) {
            auto wall = Wall::now();
            auto wall_since = wall > last_contact_wall ? secs(wall - last_contact_wall) : std::chrono::seconds(0);
            auto wall_start = wall > started_wall ? secs(wall - started_wall) : std::chrono::seconds(0);
            stop = Error(lease_gone_error(wall_since, secs(Clock::now() - last_contact), wall_start, first_limit));
            break;
        }
        auto& steers = std::get<runners::LeaseSteers>(*outcome);
        reported.insert(beat.delivered.begin(), beat.delivered.end());
        last_contact = Clock::now();
        last_contact_wall = Wall::now();
        if (steers.keys && job->keys_version && *steers.keys != *job->keys_version) {
            log_key_change(lease);
            shared->key_changed->notify_waiters();
        }
        if (steers.timeout_secs && std::chrono::seconds(*steers.timeout_secs) != limit) {
            limit = std::chrono::seconds(std::max<std::uint64_t>(*steers.timeout_secs, 1));
            log_limit_change(lease, *steers.timeout_secs);
        }
        if (steer && steer_tx) {
            for (auto& pending : steers.steers) {
                if (!seen.insert(pending.id).second) continue;
                core::spawn(ex, deliver_follow_up(*steer_tx, std::move(pending), shared->delivered), "follow-up delivery");
            }
        }
    }

    if (stop) {
        // The job's children go first, then the work is cancelled where it waits; its guards
        // release what it registered.
        co_await terminate_processes(context.spawn_sink);
        cancel.emit(asio::cancellation_type::terminal);
        while (!run->finished) co_await run->done.wait();
    }
    steer_tx.reset();

    std::optional<std::string> session;
    if (!stop && run->result && *run->result && (*run->result)->session_id) session = (*run->result)->session_id;
    if (!session) session = shared->session->get();
    if (!session && job->cli_session_id && job->resume && !job->fork && !job->rewind_to) session = job->cli_session_id;

    std::optional<Error> error = stop;
    if (!error && (!run->result || !*run->result))
        error = run->result ? run->result->error() : Error("the job's work ended without a result");
    if (driver.storage && shared->launched.load() && !shared->checkpoint_done.load())
        co_return fail(std::string(kUncheckpointed) + (error ? error->what() : std::string()));
    if (error) co_return failed(*error, session, job->workspace.key);

    auto completion = std::move(**run->result);
    completion.session_id = session;
    completion.steered = shared->delivered->copy();
    completion.workspace_key = job->workspace.key;
    completion.error.reset();
    completion.retryable = false;
    co_return completion;
}

}  // namespace

bool steering_on(const runners::RunnerJob& job) {
    bool kind = job.kind == "direct" || job.kind == "task" || job.kind == "followup";
    return kind && !job.lean && cli::steerable(job.cli);
}

std::string lease_gone_error(std::chrono::seconds wall_since_contact, std::chrono::seconds mono_since_contact,
                             std::chrono::seconds wall_since_start, std::chrono::seconds limit) {
    if (wall_since_contact <= mono_since_contact + kSleepSlack) return std::string(kRevoked);
    return std::string(wall_since_start < limit ? kSleptLease : kSleptLimit);
}

bool outage_warning_due(std::chrono::seconds outage) {
    return outage < std::chrono::seconds(30) || outage.count() % 300 < 15;
}

core::Task<Result<runners::RunnerCompletion>> execute_job(Driver driver, runners::RunnerJob job,
                                                          cli::JobContext context, outbox::Lane lane,
                                                          SharedStageTimes times) {
    // The driver and its work share one strand, so a stop never cancels the work while it runs.
    auto strand = asio::make_strand(co_await core::asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, drive(std::move(driver), std::move(job), std::move(context),
                                                    std::move(lane), std::move(times)),
                                      core::asio::use_awaitable);
}

}  // namespace nubo::remote_runner
