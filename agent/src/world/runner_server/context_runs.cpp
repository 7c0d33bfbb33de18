// Settling the turns that keep a main conversation within its model's window: a compaction (the
// back-end compacts its own conversation) and a context reset (the agent saves its notes, then a
// new main session starts from them).
#include "agent/src/world/runner_server/coordinator.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/context/requests.hpp"
#include "shared/src/conversations/memories.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/kit/notes.hpp"
#include "shared/src/kit/skills.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/roster/agent_status.hpp"
#include "shared/src/runners/run_inbox.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"

namespace nubo::runner_server {

namespace {

constexpr std::string_view kTarget = "nubo_agent::runner_server";
constexpr std::string_view kResetAborted =
    "Context reset aborted: the notes were not saved (update_my_notes was not called). Nothing was forgotten; ask "
    "again when ready.";
constexpr std::string_view kResetNote = "Context reset";

constexpr std::string_view kForgetSent = "UPDATE agent_sessions SET context_sent = '{}'::jsonb WHERE id = $1";
constexpr std::string_view kNotesSavedSince = "SELECT EXISTS (SELECT 1 FROM world_skills s WHERE ";
constexpr std::string_view kActiveMainForUpdate =
    "SELECT * FROM agent_sessions WHERE agent_id = $1 AND role = 'main' AND status = 'active' FOR UPDATE";
constexpr std::string_view kArchive = "UPDATE agent_sessions SET status = 'archived', updated_at = NOW() WHERE id = $1";
constexpr std::string_view kCancelQueuedTurns =
    "UPDATE session_runs SET status = 'cancelled', finished_at = NOW() "
    "WHERE session_id = $1 AND status = 'queued' AND kind = 'turn' RETURNING id";
constexpr std::string_view kHandBackItems =
    "UPDATE agent_inbox SET status = 'pending', attempts = GREATEST(attempts - 1, 0), retry_at = NOW() "
    "WHERE status = 'processing' AND id IN (SELECT inbox_id FROM runner_run_inbox WHERE run_id = ANY($1))";
// One settling of a reset at a time writes its note and events.
constexpr std::string_view kLockRunReset = "SELECT pg_advisory_xact_lock(hashtext('nubo-reset:' || $1::text))";

// The kinds of queued runs that start from the main conversation and so lose it with the reset.
const std::vector<std::string> kForkKinds{"task", "followup", "review", "aside", "quick"};

Result<std::optional<std::string>> run_prompt_in(core::db::Session& s, const Uuid& run) {
    auto found = NUBO_TRY(runs::get_run_in(s, run));
    if (!found) return std::nullopt;
    return found->prompt;
}

Result<void> compacted_in(core::db::Session& s, const runs::AgentSession& session) {
    NUBO_TRY(s.exec(kForgetSent, session.id));
    auto event = events::NewEvent::make("session.compacted").with_payload({{"tokens_before", session.context_tokens}});
    event.agent_id = session.agent_id;
    event.session_id = session.id;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

// The run's items done and the agent idle again, its detail kept.
Result<void> settle_items_in(core::db::Session& s, const agents::WorldAgent& agent, const Uuid& run) {
    NUBO_TRY(runners::finish_run_inbox_in(s, run, "done", std::nullopt));
    return roster::set_agent_status_in(s, agent.id, "idle", agent.status_detail);
}

Result<bool> notes_saved_in(core::db::Session& s, const agents::WorldAgent& agent, const Uuid& run_id) {
    auto run = NUBO_TRY(runs::get_run_in(s, run_id));
    if (!run) return std::unexpected(Error("reset run disappeared"));
    static const std::string sql =
        std::string(kNotesSavedSince) + std::string(kit::kOwnNotes) + " AND s.updated_at >= $3)";
    return s.query_scalar<bool>(sql, agent.id, agent.owner_user_id, run->started_at.value_or(run->created_at));
}

Result<runs::AgentSession> restart_main_in(core::db::Session& s, const agents::WorldAgent& agent,
                                           const std::vector<runs::ForkMemory>& memories, const std::string& notes) {
    NUBO_TRY(s.query_one("SELECT id FROM agent_profiles WHERE id = $1 FOR SHARE", agent.id));
    std::optional<std::string> working_dir;
    if (auto old = NUBO_TRY(s.query_opt(kActiveMainForUpdate, agent.id))) {
        auto session = runs::AgentSession::from_row(*old);
        working_dir = session.working_dir;
        NUBO_TRY(s.exec(kArchive, session.id));
        NUBO_TRY(runs::unfork_queued_runs_in(s, session.id, kForkKinds, memories));
    }
    // Without an active main session the schema gives the new one the agent's own folder.
    return runs::create_session_in(s, runs::NewSession{.agent_id = agent.id,
                                                       .role = "main",
                                                       .backend = agent.cli,
                                                       .model = agent.model,
                                                       .working_dir = working_dir,
                                                       .summary = notes});
}

Result<void> cancel_queued_turns_in(core::db::Session& s, const Uuid& session) {
    auto rows = NUBO_TRY(s.query(kCancelQueuedTurns, session));
    if (rows.empty()) return {};
    std::vector<Uuid> ids;
    for (const auto& row : rows) ids.push_back(row.get<Uuid>("id"));
    NUBO_TRY(s.exec(kHandBackItems, ids));
    return {};
}

// The note in the conversation and its two events commit together, so that neither is ever seen
// without the other.
Result<void> mark_context_reset_in(core::db::Session& s, const Uuid& agent, const Uuid& run, const Uuid& old_session,
                                   const Uuid& new_session) {
    NUBO_TRY(s.exec(kLockRunReset, run));
    messages::NewMessage note{.agent_id = agent,
                              .author_kind = "system",
                              .body = std::string(kResetNote),
                              .session_id = new_session,
                              .meta = {{"kind", "reset"}}};
    auto stored = NUBO_TRY(messages::insert_reply_in(s, note, std::nullopt));
    auto created = events::NewEvent::make("message.created")
                       .with_payload({{"message_id", core::to_string(stored.id)},
                                      {"author_kind", "system"},
                                      {"reset", true}});
    created.agent_id = agent;
    NUBO_TRY(events::emit_in(s, created, std::nullopt));
    auto reset = events::NewEvent::make("context.reset").with_payload({{"old_session", core::to_string(old_session)}});
    reset.agent_id = agent;
    reset.session_id = new_session;
    NUBO_TRY(events::emit_in(s, reset, std::nullopt));
    return {};
}

}  // namespace

core::Task<Result<bool>> RunnerCoordinator::is_compaction(std::string_view kind, Uuid run_id) const {
    if (kind != "turn") co_return false;
    auto prompt = co_await store_.transact(run_prompt_in, run_id);
    if (!prompt) co_return std::unexpected(prompt.error());
    co_return *prompt == std::optional<std::string>(kCompactPrompt);
}

core::Task<Result<bool>> RunnerCoordinator::is_reset(std::string_view kind, Uuid run_id) const {
    if (kind != "turn") co_return false;
    auto prompt = co_await store_.transact(run_prompt_in, run_id);
    if (!prompt) co_return std::unexpected(prompt.error());
    co_return *prompt == std::optional<std::string>(kResetPrompt);
}

core::Task<Result<void>> RunnerCoordinator::after_compaction(const agents::WorldAgent& agent,
                                                             const runs::AgentSession& session, Uuid run_id) const {
    auto compacted = co_await store_.transact(compacted_in, session);
    if (!compacted) co_return compacted;
    auto items = co_await run_inbox_items(run_id);
    if (!items) co_return std::unexpected(items.error());
    if (items->empty()) {
        co_await context::announce_context(store_, agent.id);
        co_return Result<void>{};
    }
    auto settled = co_await store_.transact(settle_items_in, agent, run_id);
    if (!settled) co_return settled;
    co_await context::announce_context(store_, agent.id);
    co_return co_await prepare_claimed_turn(agent.id);
}

core::Task<Result<void>> RunnerCoordinator::after_reset(const agents::WorldAgent& agent,
                                                        const runs::AgentSession& session, Uuid run_id) const {
    auto saved = co_await store_.transact(notes_saved_in, agent, run_id);
    if (!saved) co_return std::unexpected(saved.error());
    if (*saved) {
        auto reset = co_await reset_with_saved_notes(agent, session, run_id);
        if (!reset) co_return reset;
        co_return co_await prepare_claimed_turn(agent.id);
    }
    // Nothing is forgotten without notes to start again from.
    auto noted = co_await system_note(agent, std::string(kResetAborted));
    if (!noted) co_return noted;
    auto settled = co_await store_.transact(settle_items_in, agent, run_id);
    if (!settled) co_return settled;
    co_await context::announce_context(store_, agent.id);
    co_return Result<void>{};
}

core::Task<Result<void>> RunnerCoordinator::reset_with_saved_notes(const agents::WorldAgent& agent,
                                                                   const runs::AgentSession& session,
                                                                   Uuid run_id) const {
    auto notes = co_await store_.transact(kit::own_notes_skill_in, agent.id, agent.owner_user_id);
    if (!notes) co_return std::unexpected(notes.error());
    auto memories = co_await store_.transact(
        [](core::db::Session& s, const agents::WorldAgent& agent) -> Result<std::vector<runs::ForkMemory>> {
            auto main = NUBO_TRY(runs::main_session_in(s, agent.id));
            if (!main) return std::vector<runs::ForkMemory>{};
            return conversations::queued_fork_memories_in(s, main->id, agent.id, kForkKinds,
                                                          context::FreshWhy::lost);
        },
        agent);
    if (!memories) co_return std::unexpected(memories.error());
    std::string body = *notes ? (*notes)->body : std::string();
    auto fresh = co_await store_.transact(restart_main_in, agent, *memories, body);
    if (!fresh) co_return std::unexpected(fresh.error());
    auto cancelled = co_await store_.transact(cancel_queued_turns_in, session.id);
    if (!cancelled) co_return cancelled;
    auto marked = co_await store_.transact(mark_context_reset_in, agent.id, run_id, session.id, fresh->id);
    if (!marked) co_return marked;
    auto settled = co_await store_.transact(settle_items_in, agent, run_id);
    if (!settled) co_return settled;
    core::log::info(kTarget, "Main session reset with saved notes",
                    {{"agent", core::to_string(agent.id)},
                     {"old", core::to_string(session.id)},
                     {"new", core::to_string(fresh->id)}});
    co_await context::announce_context(store_, agent.id);
    co_return Result<void>{};
}

}  // namespace nubo::runner_server
