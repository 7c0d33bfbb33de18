// Claiming a turn: an agent's waiting inbox items become one queued run of its main conversation
// (a context reset, a compaction or an ordinary turn). Each step commits on its own, so that items
// that cannot be queued are put back with the reason while the rest stays as it is.
#include "agent/src/world/prompts/messages.hpp"
#include "agent/src/world/prompts/turn.hpp"
#include "agent/src/world/runner_server/coordinator.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/clarifications/continuation_items.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/guests/guest_asides.hpp"
#include "shared/src/context/requests.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/quests/task.hpp"
#include "shared/src/roster/agent_status.hpp"
#include "shared/src/runners/run_inbox.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/seen/seen.hpp"
#include "shared/src/typing/typing.hpp"

namespace nubo::runner_server {

namespace {

constexpr std::int64_t kTurnItems = 20;
constexpr std::string_view kCliChange = "changing an active agent's CLI requires an explicit session handoff";

constexpr std::string_view kSessionHasRuns = "SELECT EXISTS (SELECT 1 FROM session_runs WHERE session_id = $1)";
constexpr std::string_view kMoveModel = "UPDATE agent_sessions SET model = $2, updated_at = NOW() WHERE id = $1";
constexpr std::string_view kOpenContinuations = R"sql(
    SELECT * FROM agent_inbox
     WHERE agent_id = $1 AND kind = 'task.assigned' AND status IN ('pending', 'processing')
       AND payload ? 'clarification_continuation'
     ORDER BY id)sql";
constexpr std::string_view kTasksInOrder =
    "SELECT * FROM agent_tasks WHERE id = ANY($1::uuid[]) ORDER BY array_position($1::uuid[], id)";

using Items = std::vector<inbox::InboxItem>;

std::vector<std::int64_t> ids_of(const Items& items) {
    std::vector<std::int64_t> ids;
    ids.reserve(items.size());
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

runs::NewRun turn_run(const runs::AgentSession& session, std::string prompt) {
    return runs::NewRun{.session_id = session.id,
                        .agent_id = session.agent_id,
                        .kind = "turn",
                        .prompt = std::move(prompt),
                        .timeout_secs = kTurnTimeoutSecs};
}

runs::NewSession new_main(const agents::WorldAgent& agent) {
    return runs::NewSession{.agent_id = agent.id,
                            .role = "main",
                            .backend = agent.cli,
                            .model = agent.model,
                            .working_dir = "agents/" + core::to_string(agent.id)};
}

// The reset turn goes on the main session (opened when missing) unless that conversation has
// nothing to forget yet.
Result<std::optional<runs::SessionRun>> queue_reset_in(core::db::Session& s, const agents::WorldAgent& agent) {
    auto main = NUBO_TRY(runs::main_session_in(s, agent.id));
    if (!main) main = NUBO_TRY(runs::create_session_in(s, new_main(agent)));
    if (!main->cli_session_id && !NUBO_TRY(s.query_scalar<bool>(kSessionHasRuns, main->id))) return std::nullopt;
    return NUBO_TRY(runs::create_run_in(s, turn_run(*main, std::string(kResetPrompt))));
}

// Only a back-end that compacts its own conversation, and only once there is one.
Result<std::optional<runs::SessionRun>> queue_compact_in(core::db::Session& s, const Uuid& agent) {
    auto main = NUBO_TRY(runs::main_session_in(s, agent));
    if (!main || !main->cli_session_id || context::compact_unsupported(main->backend)) return std::nullopt;
    return NUBO_TRY(runs::create_run_in(s, turn_run(*main, std::string(kCompactPrompt))));
}

// The run takes the items, and the agent thinks.
Result<void> link_run_in(core::db::Session& s, const Uuid& agent, const Uuid& run, const std::vector<std::int64_t>& ids) {
    NUBO_TRY(runners::mark_run_inbox_in(s, run, ids));
    return roster::set_agent_status_in(s, agent, "thinking", std::nullopt);
}

Result<runs::AgentSession> turn_session_in(core::db::Session& s, const agents::WorldAgent& agent) {
    auto main = NUBO_TRY(runs::main_session_in(s, agent.id));
    if (!main) return runs::create_session_in(s, new_main(agent));
    // A live conversation never moves to another back-end here: that takes an explicit hand-off.
    if (main->backend != agent.cli) return std::unexpected(Error(std::string(kCliChange)));
    if (main->model != agent.model) {
        NUBO_TRY(s.exec(kMoveModel, main->id, agent.model));
        if (auto again = NUBO_TRY(runs::get_session_in(s, main->id))) return std::move(*again);
    }
    return std::move(*main);
}

Result<std::vector<quests::AgentTask>> tasks_in(core::db::Session& s, const std::vector<Uuid>& ids) {
    auto rows = NUBO_TRY(s.query(kTasksInOrder, ids));
    std::vector<quests::AgentTask> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(quests::AgentTask::from_row(row));
    return out;
}

void append_piece(std::string& prompt, const std::string& piece) {
    if (piece.empty()) return;
    prompt += "\n\n";
    prompt += piece;
}

Result<std::vector<inbox::InboxItem>> open_continuations_in(core::db::Session& s, const Uuid& agent) {
    std::vector<inbox::InboxItem> items;
    for (const auto& row : NUBO_TRY(s.query(kOpenContinuations, agent))) items.push_back(inbox::InboxItem::from_row(row));
    return items;
}

// Puts the items back with the reason and hands the error on (the requeue's own when it fails).
Result<void> requeued(Result<void> requeue, const Error& error) {
    if (!requeue) return requeue;
    return std::unexpected(error);
}

}  // namespace

core::Task<std::vector<quests::AgentTask>> RunnerCoordinator::referenced_tasks(const Items& items) const {
    auto ids = quests::referenced_task_ids(items);
    if (ids.empty()) co_return std::vector<quests::AgentTask>{};
    auto tasks = co_await store_.transact(tasks_in, ids);
    co_return tasks ? std::move(*tasks) : std::vector<quests::AgentTask>{};
}

core::Task<Result<runs::SessionRun>> RunnerCoordinator::queue_turn(const agents::WorldAgent& agent,
                                                                    const Items& items) const {
    auto session = co_await store_.transact(turn_session_in, agent);
    if (!session) co_return std::unexpected(session.error());
    auto tasks = co_await referenced_tasks(items);
    auto prompt = prompts::turn(items, tasks);
    if (quests::owner_spoke(items)) {
        // Only the owner's own words may approve a plan, so the note comes with them alone.
        auto plans = co_await store_.transact(quests::waiting_plans_in, agent.id);
        if (plans) append_piece(prompt, quests::waiting_plans_note(*plans));
        if (prompts::feature_launch_active(0)) {
            auto exposures = co_await prompts::recent_feature_exposures(store_, agent);
            append_piece(prompt, prompts::main_feature_launch(items, exposures, owner_));
        }
    }
    if (session->cli_session_id) {
        auto replies = co_await store_.transact(messages::last_turn_replies_in, agent.id, session->id);
        if (replies) append_piece(prompt, prompts::last_replies(*replies));
    }
    prompt = prompts::prepend_memory_handoff(std::move(prompt), session->summary, !session->cli_session_id);
    co_return co_await store_.transact(runs::create_run_in, turn_run(*session, std::move(prompt)));
}

core::Task<Result<void>> RunnerCoordinator::prepare_claimed_turn(Uuid agent_id) const {
    auto agent = co_await store_.transact(agents::get_agent_in, agent_id);
    if (!agent) co_return std::unexpected(agent.error());
    if (!*agent) co_return std::unexpected(Error("agent " + core::to_string(agent_id) + " no longer exists"));
    const auto& who = **agent;

    // Guests are answered in asides of their own; the owner's turn goes on whatever happens there.
    auto guests = co_await guests::dispatch_guest_inbox(store_, agent_id);
    if (!guests)
        core::log::warn("nubo_agent::runner_server", "Could not hand guest messages to an aside",
                        {{"agent", core::to_string(agent_id)}, {"error", guests.error().what()}});

    // Continuations of clarifications whose quest moved on are closed before they can be taken.
    auto continuations = co_await store_.transact(open_continuations_in, agent_id);
    if (!continuations) co_return std::unexpected(continuations.error());
    for (auto& item : *continuations) {
        auto open = co_await clarifications::clarification_continuation_open(store_, std::move(item));
        if (!open) co_return std::unexpected(open.error());
    }

    auto taken = co_await store_.transact(inbox::take_pending_inbox_in, agent_id, kTurnItems);
    if (!taken) co_return std::unexpected(taken.error());
    if (taken->empty()) co_return Result<void>{};

    auto [resets, others] = inbox::partition_reset_items(std::move(*taken));
    if (!resets.empty()) {
        auto back = co_await store_.transact(inbox::repend_inbox_in, ids_of(others));
        if (!back) co_return back;
        auto ids = ids_of(resets);
        auto run = co_await store_.transact(queue_reset_in, who);
        if (!run) co_return requeued(co_await store_.transact(inbox::requeue_inbox_in, ids, run.error().what()),
                                     run.error());
        if (!*run) co_return co_await store_.transact(inbox::finish_inbox_in, ids, std::string("done"),
                                                      std::optional<std::string>{});
        co_return co_await store_.transact(link_run_in, agent_id, (*run)->id, ids);
    }

    auto [compacts, rest] = context::partition_compact_items(std::move(others));
    if (!compacts.empty()) {
        auto ids = ids_of(compacts);
        auto run = co_await store_.transact(queue_compact_in, agent_id);
        if (!run) {
            auto requeue = co_await store_.transact(inbox::requeue_inbox_in, ids, run.error().what());
            if (!requeue) co_return requeue;
            co_return requeued(co_await store_.transact(inbox::repend_inbox_in, ids_of(rest)), run.error());
        }
        if (*run) {
            auto back = co_await store_.transact(inbox::repend_inbox_in, ids_of(rest));
            if (!back) co_return back;
            auto linked = co_await store_.transact(link_run_in, agent_id, (*run)->id, ids);
            if (!linked) co_return linked;
            co_await context::announce_context(store_, agent_id);
            co_return Result<void>{};
        }
        auto done = co_await store_.transact(inbox::finish_inbox_in, ids, std::string("done"),
                                             std::optional<std::string>{});
        if (!done) co_return done;
        co_await context::announce_context(store_, agent_id);
        if (rest.empty()) co_return Result<void>{};
    }

    auto ids = ids_of(rest);
    auto run = co_await queue_turn(who, rest);
    if (!run)
        co_return requeued(co_await store_.transact(inbox::requeue_inbox_in, ids, run.error().what()),
                           run.error());
    auto linked = co_await store_.transact(link_run_in, agent_id, run->id, ids);
    if (!linked) co_return linked;
    // Signals to the people waiting; the turn stands whatever they do.
    co_await store_.transact(
        [](core::db::Session& s, const agents::WorldAgent& agent, const Items& items, const Uuid& run_id,
           const Uuid& session_id) -> Result<void> {
            auto places = NUBO_TRY(typing::turn_typing_places_in(s, agent, items));
            return typing::set_typing_in(s, agent, places, true, run_id, session_id);
        },
        who, rest, run->id, run->session_id);
    co_await store_.transact(seen::mark_seen_of_in, who, rest);
    co_return Result<void>{};
}

}  // namespace nubo::runner_server
