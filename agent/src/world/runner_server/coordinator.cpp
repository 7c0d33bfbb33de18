#include "agent/src/world/runner_server/coordinator.hpp"

#include "shared/src/runners/upkeep.hpp"

#include "core/db/session.hpp"
#include "core/env.hpp"
#include "core/log/log.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/cli_errors/cli_errors.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "agent/src/world/mcp/server.hpp"
#include "agent/src/world/runner_server/workspace.hpp"
#include "shared/src/quests/room_asking.hpp"
#include "shared/src/quests/task.hpp"
#include "shared/src/kit/secrets.hpp"
#include "shared/src/redaction/redactor.hpp"
#include "shared/src/progress/progress.hpp"
#include "shared/src/roster/agent_status.hpp"
#include "shared/src/run_recording/billing.hpp"
#include "shared/src/run_recording/live_usage.hpp"
#include "shared/src/run_recording/run_recording.hpp"
#include "shared/src/runners/usage.hpp"
#include "core/json/reader.hpp"
#include "shared/src/runners/completion.hpp"
#include "shared/src/runners/events.hpp"
#include "shared/src/runners/job.hpp"
#include "shared/src/runners/leases.hpp"
#include "shared/src/runners/run_inbox.hpp"
#include "shared/src/runs/run_endings.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"

#include <algorithm>
#include <optional>

namespace nubo::runner_server {

namespace {

constexpr std::string_view kTarget = "nubo_agent::runner_server";

std::string owner_name() { return core::env::get("WORLD_OWNER_NAME").value_or("the team"); }

// One ended run, settled in one transaction with its announcement. A turn's messages wait for
// the agent's next try; what other runs carried is settled with them.
Result<void> fail_run_in(core::db::Session& s, const runs::SessionRun& run, const runs::AgentSession& session,
                         const std::string& error, bool timed_out) {
    auto described = cli_errors::describe_run(error, run.kind);
    runs::RunEndText end{.error = error, .output = {}, .timed_out = timed_out};
    auto diagnosis = NUBO_TRY(runs::record_run_end_in(s, run.id, run.kind, end));
    const bool turn = run.kind == "turn";
    if (turn) NUBO_TRY(runners::requeue_run_inbox_in(s, run.id, described));
    else NUBO_TRY(runners::finish_run_inbox_in(s, run.id, "done", std::nullopt));

    // A direct conversation, or a follow-up outside an active quest session, tells the agent.
    const bool closing = run.kind == "direct" ||
                         (run.kind == "followup" && !(session.role == "task" && session.status == "active"));
    if (turn || closing)
        NUBO_TRY(roster::set_agent_status_in(s, run.agent_id, "error", cli_errors::status_detail_run(described, run.kind)));
    if (NUBO_TRY(runs::run_end_announced_in(s, run.id))) return {};
    auto payload = cli_errors::failure_payload(session.task_id, described, run.session_id, run.kind);
    if (!turn) diagnosis.merge_into(payload);
    auto event = events::NewEvent::make(timed_out ? "run.timed_out" : "run.failed");
    event.agent_id = run.agent_id;
    event.session_id = run.session_id;
    event.run_id = run.id;
    event.task_id = session.task_id;
    event.payload = std::move(payload);
    std::optional<events::InboxRequest> inbox;
    if (closing) inbox = events::InboxRequest{run.agent_id, event.type};
    NUBO_TRY(events::emit_in(s, event, inbox));
    return {};
}

constexpr std::string_view kRunnerOwner = "SELECT owner_user_id FROM world_runners WHERE id = $1";

Result<std::optional<Uuid>> runner_owner_in(core::db::Session& s, const Uuid& runner_id) {
    auto row = NUBO_TRY(s.query_opt(kRunnerOwner, runner_id));
    if (!row) return std::optional<Uuid>{};
    return std::optional<Uuid>(row->get<Uuid>("owner_user_id"));
}

Result<void> keep_spend_in(core::db::Session& s, const runners::LeaseContext& lease,
                           const run_recording::ReportedUsage& reported) {
    return run_recording::keep_spend_of_closed_run_in(s, lease.run_id, lease.session_id, reported);
}

}  // namespace

RunnerCoordinator::RunnerCoordinator(world::WorldStore store)
    : store_(std::move(store)),
      owner_(owner_name()),
      reviews_(core::env::get("WORLD_REVIEWS") != std::optional<std::string>("off")),
      max_review_rounds_(env_i32("WORLD_MAX_REVIEW_ROUNDS", 1)) {}

std::int32_t env_i32(const char* name, std::int32_t fallback) {
    auto text = core::env::get(name);
    if (!text) return fallback;
    std::string_view digits = *text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return fallback;
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) return fallback;
    }
    if (negative || value == 0) return fallback;
    return static_cast<std::int32_t>(value);
}

std::int32_t task_timeout() { return env_i32("WORLD_TASK_TIMEOUT_SECS", 3600); }

core::Task<Result<void>> RunnerCoordinator::fail_run(const runs::SessionRun& run, const runs::AgentSession& session,
                                                     const agents::WorldAgent& agent, std::string error,
                                                     bool timed_out) const {
    if (run.kind == "turn") co_await stop_typing(agent, run.id);
    co_return co_await store_.transact(fail_run_in, run, session, error, timed_out);
}

core::Task<Result<void>> RunnerCoordinator::handle_expired(std::vector<Uuid> run_ids) const {
    Result<void> first{};
    auto keep = [&](const Error& e, const Uuid& run_id) {
        core::log::error("nubo_api", "settling an ended run failed",
                         {{"run_id", core::to_string(run_id)}, {"error", e.what()}});
        if (first) first = std::unexpected(e);
    };
    for (const auto& id : run_ids) {
        auto run = co_await store_.transact(runs::get_run_in, id);
        if (!run) {
            keep(run.error(), id);
            continue;
        }
        if (!*run || ((*run)->status != "failed" && (*run)->status != "timed_out")) continue;
        auto session = co_await store_.transact(runs::get_session_in, (*run)->session_id);
        if (!session) {
            keep(session.error(), id);
            continue;
        }
        auto agent = co_await store_.transact(agents::get_agent_in, (*run)->agent_id);
        if (!agent) {
            keep(agent.error(), id);
            continue;
        }
        if (!*session || !*agent) continue;
        bool timed_out = (*run)->status == "timed_out";
        auto error = (*run)->error.value_or(std::string(runners::kLeaseExpired));
        auto settled = co_await fail_run(**run, **session, **agent, std::move(error), timed_out);
        if (!settled) keep(settled.error(), id);
    }
    co_return first;
}

core::Task<Result<void>> RunnerCoordinator::ingest_events(runners::LeaseContext lease,
                                                         std::vector<runners::RunnerEvent> events) const {
    auto [usage, rest] = runners::split_usage(std::move(events));
    // The newest report that reads; live usage never holds the events back.
    for (auto it = usage.rbegin(); it != usage.rend(); ++it) {
        auto report = core::json::read<runners::RunnerUsage>(it->text);
        if (!report) continue;
        if (!report->plausible()) break;
        auto recorded = co_await record_live_usage(lease, *report);
        if (!recorded)
            core::log::warn(kTarget, "Could not record live usage",
                            {{"error", recorded.error().what()}, {"run", core::to_string(lease.run_id)}});
        break;
    }

    auto redactor = co_await store_.transact(kit::redactor_for_agent_in, lease.agent_id);
    if (!redactor) co_return std::unexpected(redactor.error());
    std::vector<runners::RunnerEvent> kept;
    kept.reserve(rest.size());
    for (auto& event : rest) {
        auto redacted = runners::redact_runner_event(std::move(event), *redactor);
        if (!redacted) co_return std::unexpected(redacted.error());
        if (*redacted) kept.push_back(std::move(**redacted));
    }
    if (kept.empty()) co_return Result<void>{};
    auto stored = co_await store_.transact(runners::record_events_in, lease, kept);
    if (!stored) co_return stored;

    // One line for the people watching: the newest tool call stored.
    std::optional<std::string> line;
    const auto shown = std::min(kept.size(), runners::kMaxEventBatch);
    for (std::size_t i = shown; i-- > 0 && !line;) line = progress::from_event(kept[i].kind, kept[i].tool, kept[i].text);
    if (!line) co_return Result<void>{};
    if (lease.kind == "turn") {
        auto event = events::NewEvent::make("agent.progress");
        event.agent_id = lease.agent_id;
        event.run_id = lease.run_id;
        event.payload = {{"text", *line}, {"run_kind", "turn"}};
        co_await store_.transact([&](core::db::Session& s) { return events::emit_in(s, event, std::nullopt); });
    } else if (run_recording::shows_activity(lease.kind)) {
        auto run = co_await store_.transact(runs::get_run_in, lease.run_id);
        if (!run) co_return std::unexpected(run.error());
        if (*run) co_await store_.transact(runs::set_run_activity_in, **run, *line);
    }
    co_return Result<void>{};
}

core::Task<Result<void>> RunnerCoordinator::record_live_usage(const runners::LeaseContext& lease,
                                                              const runners::RunnerUsage& usage) const {
    auto session = co_await store_.transact(runs::get_session_in, lease.session_id);
    if (!session) co_return std::unexpected(session.error());
    if (!*session) co_return Result<void>{};
    auto spent = run_recording::account((*session)->backend, (*session)->model, (*session)->usage_baseline,
                                        run_recording::ReportedUsage{.usage = usage});
    auto raised = co_await store_.transact(run_recording::record_live_usage_in, lease.run_id, spent.billed);
    if (!raised) co_return std::unexpected(raised.error());
    co_return Result<void>{};
}

core::Task<Result<std::optional<nlohmann::json>>> RunnerCoordinator::mcp(runners::LeaseContext lease,
                                                                        nlohmann::json message) const {
    const auto& kind = lease.kind;
    const bool task_scope = kind == "followup" || kind == "task";
    if (!task_scope && kind != "turn" && kind != "aside" && kind != "quick")
        co_return std::unexpected(Error("the Nubo MCP server is only available to main turns, asides and task sessions"));
    auto agent = co_await store_.transact(agents::get_agent_in, lease.agent_id);
    if (!agent) co_return std::unexpected(agent.error());
    if (!*agent) co_return std::unexpected(Error("leased agent disappeared"));
    if ((*agent)->owner_user_id != lease.owner_user_id) co_return std::unexpected(Error("leased agent owner changed"));

    mcp::Server server;
    server.agent = std::move(**agent);
    server.store = store_;
    server.task_session = task_scope;
    if (task_scope) {
        auto session = co_await store_.transact(runs::get_session_in, lease.session_id);
        if (!session) co_return std::unexpected(session.error());
        if (*session && (*session)->task_id) {
            server.quest = (*session)->task_id;
            server.quest_session = lease.session_id;
        }
    }
    if (kind == "quick") server.quick_session = lease.session_id;
    server = server.in_aside(kind == "aside", lease.session_id);
    if (server.quest) {
        auto room = co_await store_.transact(quests::room_asking_in, *server.quest);
        if (!room) co_return std::unexpected(room.error());
        server.room_asking = *room && (*room)->mode != quests::Asking::off;
    }
    // A device of somebody else's does not get the powers that act for the owner.
    auto device_owner = co_await store_.transact(runner_owner_in, lease.runner_id);
    if (!device_owner) co_return std::unexpected(device_owner.error());
    server.shared_device = *device_owner != lease.owner_user_id;
    co_return co_await server.jsonrpc(std::move(message));
}

core::Task<Result<void>> RunnerCoordinator::keep_late_spend(Uuid lease_id, Uuid runner_id,
                                                            runners::RunnerCompletion completion) const {
    auto lease = co_await store_.transact(runners::ended_lease_in, lease_id, runner_id);
    if (!lease) co_return std::unexpected(lease.error());
    if (!*lease || (*lease)->kind == "action" || (*lease)->kind == "publish") co_return Result<void>{};
    co_return co_await store_.transact(
        keep_spend_in, **lease,
        run_recording::ReportedUsage{.usage = completion.usage, .cost_usd = completion.cost_usd});
}

}  // namespace nubo::runner_server
