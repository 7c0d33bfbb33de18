#include "shared/src/context_budget/prepare_request.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/context/fresh_session.hpp"
#include "shared/src/context/size.hpp"
#include "shared/src/context_budget/context_budget.hpp"
#include "shared/src/context_budget/continuation.hpp"
#include "shared/src/context_budget/run_context.hpp"
#include "shared/src/runs/sessions.hpp"

namespace nubo::context_budget {

namespace {

using core::db::Session;

constexpr std::string_view kLogTarget = "nubo_shared::context_budget";

constexpr std::string_view kLastFinishedPath = R"sql(
    SELECT context_path FROM session_runs
     WHERE session_id = $1 AND id <> $2 AND status IN ('completed', 'failed', 'timed_out')
     ORDER BY created_at DESC, id DESC LIMIT 1)sql";

constexpr std::string_view kClearSent = "UPDATE agent_sessions SET context_sent = '{}'::jsonb WHERE id = $1";

constexpr std::string_view kLockRun = "SELECT status FROM session_runs WHERE id = $1 FOR UPDATE";
constexpr std::string_view kLockSession = "SELECT status FROM agent_sessions WHERE id = $1 FOR UPDATE";

constexpr std::string_view kCheckpointRun = R"sql(
    UPDATE session_runs SET prompt = $2, context_path = 'checkpoint',
           context_note = COALESCE(context_note, '{}'::jsonb) || $3
     WHERE id = $1)sql";

void log_choice(std::string_view message, const RunFacts& run, const BudgetNote& note) {
    core::log::info(kLogTarget, message,
                    {{"run", core::to_string(run.id)},
                     {"session", core::to_string(run.session_id)},
                     {"need", note.need},
                     {"budget", note.budget}});
}

Result<PreparedRequest> continue_fresh_in(Session& s, const RunFacts& run, const runs::AgentSession& session,
                                          const BudgetNote& note) {
    auto agent = NUBO_TRY(agents::get_agent_in(s, run.agent_id));
    if (!agent) return PreparedRequest{};
    auto prompt = NUBO_TRY(continuation_in(
        s, ContinuationReason{.kind = ContinuationReason::Kind::checkpoint, .tokens = note.need, .limit = note.budget},
        *agent, session, run));
    // The run first, then its session: a run cancelled or a session archived meanwhile stays as it is.
    auto run_row = NUBO_TRY(s.query_opt(kLockRun, run.id));
    if (!run_row) return PreparedRequest{};
    auto status = run_row->get<std::string>("status");
    if (status != "queued" && status != "running") return PreparedRequest{};
    auto session_row = NUBO_TRY(s.query_opt(kLockSession, session.id));
    if (!session_row || session_row->get<std::string>("status") == "archived") return PreparedRequest{};
    NUBO_TRY(context::fresh_cli_session_in(s, session.id, std::nullopt, std::nullopt));
    NUBO_TRY(s.exec(kCheckpointRun, run.id, prompt, note.to_value()));
    log_choice("Session over its context budget, continuing in a fresh session from a checkpoint", run, note);
    return PreparedRequest{.kind = PreparedRequest::Kind::replaced, .prompt = std::move(prompt)};
}

}  // namespace

nlohmann::json BudgetNote::to_value() const {
    return {{"need", need},
            {"budget", budget},
            {"window", window ? nlohmann::json(*window) : nlohmann::json()},
            {"used", used},
            {"reported", reported},
            {"compacted_last", compacted_last}};
}

Result<PreparedRequest> prepare_request_in(Session& s, const Uuid& run_id) {
    auto run = NUBO_TRY(run_facts_in(s, run_id));
    if (!run) return PreparedRequest{};
    auto session = NUBO_TRY(runs::get_session_in(s, run->session_id));
    if (!session) return PreparedRequest{};
    if (!checks_before_sending(run->kind, run->fork_from.has_value(), session->cli_session_id.has_value()))
        return PreparedRequest{};

    BudgetNote note;
    note.reported = session->context_tokens >= 1;
    note.used = NUBO_TRY(context::session_context_tokens_in(s, *session, run->id));
    auto last = NUBO_TRY(s.query_opt(kLastFinishedPath, session->id, run->id));
    note.compacted_last = last && last->get_opt<std::string>("context_path") == std::optional<std::string>("native");
    note.need = need(note.used, static_cast<std::int64_t>(run->prompt.size()));
    note.window = context::window(session->backend, session->model);
    note.budget = request_budget_with(run->kind, note.window, fixed_limit());
    if (note.need < note.budget) return PreparedRequest{};

    const auto& cli = session->backend;
    if ((cli == "claude" || cli == "codex" || cli == "omp") && !note.compacted_last) {
        NUBO_TRY(mark_context_path_in(s, run->id, ContextPath::native, note.to_value()));
        // Everything is offered again once the conversation is compacted.
        NUBO_TRY(s.exec(kClearSent, session->id));
        log_choice("Compacting the session before sending the next request", *run, note);
        return PreparedRequest{.kind = PreparedRequest::Kind::compact_first};
    }
    return continue_fresh_in(s, *run, *session, note);
}

}  // namespace nubo::context_budget
