#include "agent/src/cli/run.hpp"

#include "agent/src/cli/process_tree.hpp"

#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cmath>
#include <random>

namespace nubo::cli {

namespace {

constexpr std::string_view kLog = "nubo_agent::cli";

constexpr std::string_view kStopNote =
    "[The step you were running was stopped so you could read this. Do not run it again the same way; add a "
    "timeout or run it in the background and check on it.]";

std::string hang_note(std::uint64_t minutes) {
    return "[runtime] A tool call ran for " + std::to_string(minutes) +
           " minutes without finishing, so it was stopped. Do not run it again the same way: add a timeout, or run it "
           "in the background and poll it. Then carry on with the task.";
}

std::string no_session(std::string_view backend) {
    return std::string(backend) + " gave no session id, so the run could not be resumed with the new message";
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

bool adds_costs(std::string_view backend) { return backend == "opencode" || backend == "omp"; }

double larger_cost(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

Dispatcher or_dispatch(Dispatcher d) {
    if (d) return d;
    return [](CliOptions options, std::string backend) { return dispatch(std::move(options), std::move(backend)); };
}

enum class Stop { none, after_tool, now };

// The stop-and-resume loop: one attempt after another until an attempt ends with no message
// waiting to be passed in.
class Supervisor {
public:
    Supervisor(CliOptions& caller, std::string backend, SteerReceiver steers, Dispatcher dispatch, RunTimings timings)
        : caller_(caller),
          backend_(std::move(backend)),
          steers_(std::move(steers)),
          dispatch_(std::move(dispatch)),
          timings_(timings),
          interrupt_after_(std::chrono::seconds(env_secs("WORLD_STEER_INTERRUPT_SECS", 180))),
          hang_secs_(env_secs("WORLD_TOOL_HANG_SECS", 900)),
          next_prompt_(caller.prompt),
          session_(caller.session_id) {}

    core::Task<Result<CliResult>> go() {
        steers_.watch(wake_);
        for (bool first = true;; first = false) {
            auto ended = co_await attempt(first);
            if (!ended) {
                finish_steers(false);
                co_return fail(ended.error());
            }
            while (auto steer = steers_.try_recv()) take_message(std::move(*steer));
            if (session_) answer_held(true);
            if (pending_.empty()) break;
            if (!session_) {
                // The messages stay pending for the caller to pass in later; what the run did stands.
                core::log::warn(kLog, "Messages could not be passed in", {{"backend", backend_}, {"error", no_session(backend_)}});
                break;
            }
            next_prompt_ = join(pending_, "\n\n");
            if (note_) next_prompt_ = std::string(kStopNote) + "\n\n" + next_prompt_;
        }
        finish_steers(false);
        CliResult result;
        result.output = join(outputs_, "\n\n");
        result.session_id = session_;
        result.last_message_id = last_message_id_;
        result.cost_usd = cost_;
        result.usage = usage_;
        result.usage.context_tokens = 0;
        result.exit_code = 0;
        co_return result;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Where the attempt's task leaves its result; `done` says it is there.
    struct Slot {
        std::optional<Result<CliResult>> result;
        std::atomic<bool> done{false};
    };

    // Runs one attempt to its end, supervising it; an error only for a failure the loop did not
    // cause itself.
    core::Task<Result<void>> attempt(bool first) {
        using namespace core::asio::experimental::awaitable_operators;
        auto ex = co_await core::asio::this_coro::executor;
        auto [events_tx, events_rx] = EventChannel::make();
        events_rx.watch(wake_);
        children_.clear();
        tool_start_.reset();
        pending_.clear();
        announced_.reset();
        stop_ = Stop::none;
        stopping_ = false;
        note_ = false;

        CliOptions options = caller_;
        options.prompt = next_prompt_;
        options.session_id = session_;
        options.events = std::move(events_tx);
        if (!outputs_.empty()) options.images.clear();
        // A rewind applies to the session as the caller gave it, not to the resumed attempts.
        if (!first) options.rewind_to.reset();
        options.omp_models.reset();
        options.lean = false;

        auto slot = std::make_shared<Slot>();
        core::spawn(
            ex,
            [](Dispatcher dispatch, CliOptions options, std::string backend, std::shared_ptr<Slot> slot,
               std::shared_ptr<core::Notify> wake) -> core::Task<void> {
                try {
                    auto result = co_await dispatch(std::move(options), std::move(backend));
                    slot->result.emplace(std::move(result));
                } catch (const std::exception& e) {
                    slot->result.emplace(fail(e.what()));
                }
                slot->done.store(true, std::memory_order_release);
                wake->notify_one();
            }(dispatch_, std::move(options), backend_, slot, wake_),
            "cli attempt");

        core::asio::steady_timer ticker(ex);
        auto next_tick = Clock::now();
        std::uniform_int_distribution<int> pick(0, 3);
        for (bool ended = false; !ended;) {
            bool handled = false;
            int from = pick(random_);
            for (int k = 0; k < 4 && !handled && !ended; ++k) {
                switch ((from + k) % 4) {
                    case 0:
                        ended = slot->done.load(std::memory_order_acquire);
                        break;
                    case 1:
                        if (auto event = events_rx.try_recv()) {
                            on_event(std::move(*event));
                            handled = true;
                        }
                        break;
                    case 2:
                        if (auto steer = steers_.try_recv()) {
                            on_steer(std::move(*steer));
                            handled = true;
                        }
                        break;
                    case 3:
                        if (Clock::now() >= next_tick) {
                            next_tick = Clock::now() + timings_.tick;  // missed ticks are not made up
                            on_tick();
                            handled = true;
                        }
                        break;
                }
            }
            if (ended) break;
            if (handled) {
                if (stop_ == Stop::now && !stopping_) {
                    stopping_ = true;
                    core::log::debug(kLog, "Stopping run to pass in a message, then resuming", {{"backend", backend_}});
                    co_await kill_process_trees(std::exchange(children_, {}));
                }
                continue;
            }
            ticker.expires_at(next_tick);
            co_await (wake_->wait() || ticker.async_wait(core::asio::use_awaitable));
        }

        while (auto event = events_rx.try_recv()) {
            if (auto* started = std::get_if<stream::SessionStarted>(&*event)) announced_ = started->id;
            forward(std::move(*event));
        }
        auto result = std::move(*slot->result);
        if (!result) {
            if (!stopping_) co_return fail(result.error());
            core::log::info(kLog, "Stopped run ended with an error, resuming",
                            {{"backend", backend_}, {"error", result.error().what()}});
        } else {
            if (!core::text::trim(result->output).empty()) outputs_.push_back(result->output);
            usage_.input_tokens += result->usage.input_tokens;
            usage_.cached_input_tokens += result->usage.cached_input_tokens;
            usage_.output_tokens += result->usage.output_tokens;
            cost_ = adds_costs(backend_) ? cost_ + result->cost_usd : larger_cost(cost_, result->cost_usd);
            if (result->last_message_id) last_message_id_ = result->last_message_id;
            if (result->session_id) session_ = result->session_id;
        }
        if (announced_) session_ = announced_;
        co_return Result<void>{};
    }

    void forward(StreamEvent event) {
        if (caller_.events) caller_.events->send(std::move(event));
    }

    void on_event(StreamEvent event) {
        bool step_done = false;
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, stream::SessionStarted>) {
                    announced_ = e.id;
                    answer_held(true);
                } else if constexpr (std::is_same_v<E, stream::ChildStarted>) {
                    children_.push_back(e.pid);
                } else if constexpr (std::is_same_v<E, stream::ToolCall>) {
                    if (!tool_start_) tool_start_ = Clock::now();
                } else if constexpr (std::is_same_v<E, stream::ToolResult>) {
                    tool_start_.reset();
                    step_done = true;
                } else if constexpr (std::is_same_v<E, stream::Text>) {
                    step_done = true;
                }
            },
            event);
        forward(std::move(event));
        if (step_done && stop_ == Stop::after_tool) stop_ = Stop::now;
    }

    void on_steer(Steer steer) {
        bool long_call = tool_start_ && Clock::now() - *tool_start_ >= interrupt_after_;
        if (long_call || steer.interrupt) {
            stop_ = Stop::now;
            note_ = true;
        } else if (stop_ == Stop::none) {
            stop_ = tool_start_ ? Stop::after_tool : Stop::now;
        }
        take_message(std::move(steer));
    }

    // A message is taken only once there is a session to resume into; until then its answer waits.
    void take_message(Steer steer) {
        pending_.push_back(steer.text);
        if (session_ || announced_) steer.answer(true);
        else held_.push_back(std::move(steer));
    }

    void answer_held(bool taken) {
        for (auto& steer : held_) steer.answer(taken);
        held_.clear();
    }

    void finish_steers(bool taken) {
        answer_held(taken);
        close_steers(steers_);
    }

    void on_tick() {
        if (!tool_start_ || hang_secs_ == 0 || stopping_) return;
        auto secs = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *tool_start_).count());
        if (secs < hang_secs_) return;
        core::log::warn(kLog, "Tool call looks stuck, stopping to resume", {{"backend", backend_}, {"secs", secs}});
        pending_.insert(pending_.begin(), hang_note(secs / 60));
        stop_ = Stop::now;
        note_ = true;
    }

    CliOptions& caller_;
    std::string backend_;
    SteerReceiver steers_;
    Dispatcher dispatch_;
    RunTimings timings_;
    Clock::duration interrupt_after_;
    std::uint64_t hang_secs_;
    std::shared_ptr<core::Notify> wake_ = std::make_shared<core::Notify>();
    std::mt19937 random_{std::random_device{}()};

    std::string next_prompt_;
    std::optional<std::string> session_;
    std::vector<std::string> outputs_;
    Usage usage_;
    double cost_ = 0;
    std::optional<std::string> last_message_id_;

    std::vector<std::uint32_t> children_;
    std::optional<Clock::time_point> tool_start_;
    std::vector<std::string> pending_;
    std::vector<Steer> held_;
    std::optional<std::string> announced_;
    Stop stop_ = Stop::none;
    bool stopping_ = false;
    bool note_ = false;
};

}  // namespace

core::Task<Result<CliResult>> run(CliOptions options, std::string backend, Dispatcher dispatcher, RunTimings timings) {
    auto dispatch_one = or_dispatch(std::move(dispatcher));
    if (core::text::trim_start(options.model).starts_with('-')) co_return fail("model names cannot start with a dash");
    if (!backends::enabled_here(backend))
        co_return fail(
            "OpenCode is disabled on this device. Switch the agent to another CLI, or have a device admin set "
            "WORLD_ENABLE_OPENCODE=1 and restart the runner.");
    if (options.approval == Approval::ReadOnly && !options.lean && !honours_read_only(backend))
        co_return fail(backend + " cannot run in read-only mode. Switch this agent to Claude or Codex, or change its "
                                 "approval mode.");
    if (backend == "omp" || backend == "codex" || backend == "claude" || options.lean)
        co_return co_await dispatch_one(std::move(options), std::move(backend));
    auto steers = options.steer.take();
    if (!steers) co_return co_await dispatch_one(std::move(options), std::move(backend));
    Supervisor supervisor(options, backend, std::move(*steers), std::move(dispatch_one), timings);
    co_return co_await supervisor.go();
}

core::Task<Result<CliResult>> run_compacting(CliOptions options, std::string backend, bool compact_first,
                                             Dispatcher dispatcher) {
    std::optional<CliResult> compacted;
    if (compact_first && options.session_id && options.resume && !options.fork && !options.rewind_to) {
        CliOptions compact = options;  // the steering receiver stays with the request
        compact.prompt = "/compact";
        compact.max_turns = 1;
        compact.resume = true;
        compact.fork = false;
        compact.images.clear();
        compact.events.reset();
        auto done = co_await run(std::move(compact), backend, dispatcher);
        if (!done) {
            core::log::warn(kLog, "Compacting before the next request failed, sending it anyway",
                            {{"backend", backend}, {"error", done.error().what()}});
        } else {
            core::log::info(kLog, "Compacted the session before sending the next request", {{"backend", backend}});
            compacted = std::move(*done);
        }
    }
    auto result = co_await run(std::move(options), backend, std::move(dispatcher));
    if (result && compacted && adds_costs(backend)) {
        result->cost_usd += compacted->cost_usd;
        result->usage.input_tokens += compacted->usage.input_tokens;
        result->usage.cached_input_tokens += compacted->usage.cached_input_tokens;
        result->usage.output_tokens += compacted->usage.output_tokens;
    }
    co_return result;
}

}  // namespace nubo::cli
