// Looking into and steering the runs of the person's agents: history, one run's log, stopping.
#include "agent/src/world/mcp_control/control.hpp"

#include "agent/src/world/mcp/calls.hpp"
#include "agent/src/world/runner_server/coordinator.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/cli_errors/cli_errors.hpp"
#include "shared/src/context_budget/run_context.hpp"
#include "shared/src/conversations/direct.hpp"
#include "shared/src/runs/run_diagnosis.hpp"
#include "shared/src/runs/sessions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace nubo::mcp {

namespace {

using core::db::Session;

constexpr std::string_view kRecentRuns = R"sql(
    SELECT id, session_id, agent_id, task_id, kind, status, fork_from, prompt, output, error, timeout_secs,
           cost_usd, input_tokens, cached_input_tokens, output_tokens, created_at, started_at, finished_at
      FROM session_runs WHERE agent_id = $1 ORDER BY created_at DESC LIMIT $2
)sql";

constexpr std::string_view kLastSteps =
    "SELECT * FROM session_run_events WHERE run_id = $1 AND kind <> 'tool_timing' ORDER BY id DESC LIMIT $2";

// A filter looks through this many of the newest runs.
constexpr std::int64_t kFilterWindow = 200;

bool blank(const std::optional<std::string>& text) { return !text || core::text::trim(*text).empty(); }

// "…" and the last n characters of a longer text.
std::string tail(std::string_view text, std::size_t n) {
    if (core::text::count_code_points(text) <= n) return std::string(text);
    return "\u2026" + std::string(core::text::last_chars(text, n));
}

std::string duration(const runs::SessionRun& run) {
    if (!run.started_at) return "not started";
    auto end = run.finished_at.value_or(core::now());
    auto secs = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(end - *run.started_at).count());
    std::string out = secs < 60     ? fmt::format("{}s", secs)
                      : secs < 3600 ? fmt::format("{}m{:02}s", secs / 60, secs % 60)
                                    : fmt::format("{}h{:02}m", secs / 3600, secs % 3600 / 60);
    return run.finished_at ? out : out + " so far";
}

// The error as people read it, without its details.
std::string cause_part(const runs::SessionRun& run) {
    if (run.status != "failed" && run.status != "timed_out" && run.status != "cancelled") return {};
    if (blank(run.error)) return {};
    auto described = cli_errors::describe(*run.error);
    auto cut = described.find(" Details: ");
    return " :: " + short_text(std::string_view(described).substr(0, cut), 200);
}

std::string run_line(const runs::SessionRun& run, bool waits_for_disk) {
    auto status = waits_for_disk ? run.status + ", waiting for disk space on its device, starts by itself once there is room"
                                 : run.status;
    auto quest = run.task_id ? " quest " + short_id(*run.task_id) : std::string();
    return fmt::format("- {} {} [{}] {} {} ${:.2f}{}{}", short_id(run.id), run.kind, status,
                       utc(run.created_at, "%b %d %H:%M"), duration(run), run.cost_usd, quest, cause_part(run));
}

// Runs of another agent are read and steered only with oversee.
Result<void> require_run_control(const Server* self, const agents::WorldAgent& target) {
    if (target.id == self->agent.id) return {};
    return self->require("oversee");
}

Result<OwnedRun> controlled_run_in(Session& s, const Server* self, const json& arguments) {
    auto owned = NUBO_TRY(owner_run_in(s, *self, NUBO_TRY(required_text(arguments, "run"))));
    NUBO_TRY(require_run_control(self, owned.agent));
    return owned;
}

Reply run_history_in(Session& s, const Server* self, const json& arguments) {
    auto target = self->agent;
    if (auto named = arg_text(arguments, "agent")) target = NUBO_TRY(self->managed_agent_in(s, *named));
    auto limit = clamped(arguments, "limit", 1, 30, 10);
    auto status = arg_text(arguments, "status");
    auto kind = arg_text(arguments, "kind");
    std::vector<runs::SessionRun> kept;
    for (const auto& row : NUBO_TRY(s.query(kRecentRuns, target.id, status || kind ? kFilterWindow : limit))) {
        auto run = runs::SessionRun::from_row(row);
        if ((status && run.status != *status) || (kind && run.kind != *kind)) continue;
        kept.push_back(std::move(run));
        if (std::ssize(kept) == limit) break;
    }
    if (kept.empty()) return fmt::format("No matching runs for {}.", target.name);
    std::vector<Uuid> ids;
    for (const auto& run : kept) ids.push_back(run.id);
    auto waiting = NUBO_TRY(runs::disk_waiting_in(s, runs::DiskScope::run, ids));
    std::vector<std::string> lines;
    for (const auto& run : kept) lines.push_back(run_line(run, waiting.contains(run.id)));
    return fmt::format("Runs of {}:\n{}", target.name, fmt::join(lines, "\n"));
}

Reply run_log_in(Session& s, const Server* self, const json& arguments) {
    auto [run, owner] = NUBO_TRY(controlled_run_in(s, self, arguments));
    auto steps = clamped(arguments, "steps", 1, 40, 15);
    auto waiting = NUBO_TRY(runs::disk_waiting_in(s, runs::DiskScope::run, {run.id}));
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{} of {}", run_line(run, waiting.contains(run.id)), owner.name));
    lines.push_back(fmt::format("Tokens: {} in ({} cached), {} out. Time limit {} min.{}", run.input_tokens,
                                run.cached_input_tokens, run.output_tokens, run.timeout_secs / 60,
                                run.task_id ? fmt::format(" Quest {}.", short_id(*run.task_id)) : std::string()));
    if (!blank(run.error)) lines.push_back("Error: " + tail(cli_errors::describe(*run.error), 2000));
    if (auto d = NUBO_TRY(runs::run_diagnosis_in(s, run.id)))
        lines.push_back(fmt::format("Cause: {} at the {} stage after {} steps: {}{}", run_causes::as_str(d->cause),
                                    d->stage, d->turns, d->reason,
                                    d->auto_retried ? " Nubo had already retried it once." : ""));
    if (auto note = NUBO_TRY(context_budget::run_context_in(s, run.id))) lines.push_back(*note);
    lines.push_back("Prompt starts: " + short_text(run.prompt, 600));
    if (!blank(run.output)) lines.push_back("Output ends: " + tail(*run.output, 1500));
    std::vector<runs::RunEvent> last;
    for (const auto& row : NUBO_TRY(s.query(kLastSteps, run.id, steps))) last.push_back(runs::RunEvent::from_row(row));
    if (!last.empty()) {
        lines.push_back("Last steps:");
        for (auto it = last.rbegin(); it != last.rend(); ++it)
            lines.push_back(fmt::format("- {} {}{}: {}", utc(it->created_at, "%H:%M:%S"), it->kind,
                                        it->tool ? " " + *it->tool : std::string(), short_text(it->body, 300)));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// What a stop asks for, once the run and the caller's reach are settled.
struct StopPlan {
    OwnedRun owned;
    bool step = false;
    std::optional<runs::AgentSession> session{};
};

Result<StopPlan> plan_stop_in(Session& s, const Server* self, const json& arguments) {
    StopPlan plan{NUBO_TRY(controlled_run_in(s, self, arguments)), arg_flag(arguments, "step").value_or(false)};
    const auto& run = plan.owned.run;
    if (run.kind == "turn") return fail("main turns cannot be stopped");
    if (run.status == "running" && plan.step) {
        plan.session = NUBO_TRY(runs::get_session_in(s, run.session_id));
        if (!plan.session) return fail("that session is gone");
    } else if (run.status == "queued") {
        if (plan.step) return fail("a queued run has no current step to stop");
    } else if (run.status != "running") {
        return fail(fmt::format("that run is {}, not running or queued", run.status));
    }
    return plan;
}

core::Task<Reply> stop_run_body(const Server& server, json arguments) {
    auto store = server.world();
    if (!store) co_return std::unexpected(std::move(store.error()));
    const Server* self = &server;
    auto planned = co_await (*store)->transact(plan_stop_in, self, std::move(arguments));
    if (!planned) co_return std::unexpected(std::move(planned.error()));
    const auto& [run, owner] = planned->owned;
    auto id = short_id(run.id);
    if (planned->session) {
        auto text = fmt::format(
            "{} stopped the step you were running. Do not run it again the same way; carry on with the rest of the "
            "task, and say if you are blocked.",
            server.agent.name);
        auto queued = co_await conversations::start_followup(**store, *planned->session, std::move(text),
                                                             server.agent.name, false);
        if (!queued) co_return std::unexpected(std::move(queued.error()));
        co_return fmt::format("Stopping the current step of {} ({}); the work carries on.", id, owner.name);
    }
    runner_server::RunnerCoordinator coordinator(**store);
    if (run.status == "running") {
        auto stopped = co_await coordinator.stop_run(run.id, server.agent.name);
        if (!stopped) co_return std::unexpected(std::move(stopped.error()));
        if (!*stopped) co_return fail("that run could not be stopped; it may have just finished");
        co_return fmt::format("Stopping {} run {} of {}.", run.kind, id, owner.name);
    }
    auto withdrawn = co_await coordinator.withdraw_queued_run(run.id, server.agent.name);
    if (!withdrawn) co_return std::unexpected(std::move(withdrawn.error()));
    if (!*withdrawn) co_return fail("that run could not be withdrawn; it may have just started");
    co_return fmt::format("Withdrew queued {} run {} of {}. It will not start.", run.kind, id, owner.name);
}

}  // namespace

const Bodies& control_bodies() {
    static const Bodies table = {{"run_history", &store_body<&run_history_in>},
                                 {"run_log", &store_body<&run_log_in>},
                                 {"stop_run", &stop_run_body},
                                 {"rename_device", &store_body<&rename_device_in>},
                                 {"remove_from_channel", &store_body<&remove_from_channel_in>},
                                 {"edit_channel_message", &store_body<&edit_channel_message_in>}};
    return table;
}

}  // namespace nubo::mcp
