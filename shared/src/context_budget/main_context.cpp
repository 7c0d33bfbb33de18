#include "shared/src/context_budget/main_context.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/cli_errors/cli_errors.hpp"
#include "shared/src/context/requests.hpp"
#include "shared/src/context/size.hpp"
#include "shared/src/context_budget/context_budget.hpp"
#include "shared/src/context_budget/run_context.hpp"
#include "shared/src/runs/run_rules.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/world/store.hpp"

#include <nlohmann/json.hpp>

namespace nubo::context_budget {

namespace {

using core::db::Session;

constexpr std::string_view kTarget = "nubo_shared::context_budget";

// Room a fork needs on top of what it inherits.
constexpr std::int64_t kForkMargin = 40'000;

// A fork of this main conversation, made since its last compaction, that died at once because
// the context was too long.
constexpr std::string_view kFailedFork = R"sql(
    SELECT EXISTS(
        SELECT 1 FROM session_runs r
         WHERE r.agent_id = $1 AND r.fork_from = $2
           AND r.created_at > GREATEST($3, COALESCE(
                 (SELECT MAX(c.created_at) FROM session_runs c
                   WHERE c.session_id = $2 AND c.status = 'completed' AND c.prompt = '/compact'),
                 '-infinity'::timestamptz))
           AND r.cause = 'cli_error' AND r.diagnosis->>'failure' = 'context_too_long'
           AND COALESCE((r.diagnosis->>'turns')::bigint, 0) <= 1))sql";

constexpr std::string_view kNewestFailedTurn = R"sql(
    SELECT id FROM session_runs WHERE session_id = $1 AND kind = 'turn' AND status IN ('failed', 'timed_out')
     ORDER BY created_at DESC, id DESC LIMIT 1)sql";

std::string text_id(const Uuid& id) { return core::to_string(id); }

}  // namespace

Result<ForkDecision> fork_choice_in(Session& s, const agents::WorldAgent& agent, const runs::AgentSession& main,
                                    const std::optional<Uuid>& leave_out, context::QuestContext level) {
    ForkDecision out;
    auto used = NUBO_TRY(context::inherited_context_tokens_in(s, main, leave_out));
    if (!context::level_allows_fork(level, used, main.backend, main.model)) {
        core::log::info(kTarget, "Starting the quest lean, without the main conversation",
                        {{"agent", text_id(agent.id)}, {"used", used}, {"level", context::text_of(level)}});
        out.choice = Lean{level, used};
        return out;
    }
    bool near = context::fork_too_large(std::max<std::int64_t>(used, 0) + kForkMargin, main.backend, main.model);
    bool failed_before = false;
    if (!near) failed_before = NUBO_TRY(s.query_scalar<bool>(kFailedFork, agent.id, main.id, main.created_at));
    if (!near && !failed_before) {
        out.choice = Fork{};
        return out;
    }

    auto limit = context::fork_limit(main.backend, main.model);
    bool too_large = context::fork_too_large(used, main.backend, main.model);
    bool compacting = false;
    if ((too_large || failed_before) && !context::compact_unsupported(main.backend)) {
        bool just_compacted = NUBO_TRY(context::last_turn_compacted_in(s, main.id, std::nullopt));
        auto floor = NUBO_TRY(context::compact_floor_in(s, main.id, context::FloorColumn::compact_floor));
        bool grown = !floor || runs::compact_limit(limit, floor) < used;
        if (!just_compacted && grown) {
            nlohmann::json payload = {
                {"origin", "fork"}, {"used_tokens", used}, {"fork_limit", limit}, {"failed_before", failed_before}};
            auto asked = NUBO_TRY(context::request_compact_in(s, agent, payload));
            compacting = asked.outcome != context::CompactRequest::Outcome::refused;
            if (compacting) out.announce = agent.id;
        }
    }
    core::log::info(kTarget, "Main session too large to fork, starting the quest fresh",
                    {{"agent", text_id(agent.id)},
                     {"used", used},
                     {"limit", limit},
                     {"compacting", compacting},
                     {"failed_before", failed_before}});
    out.choice = Fresh{compacting, limit, used};
    return out;
}

core::Task<Result<ForkChoice>> fork_choice(const world::WorldStore& store, agents::WorldAgent agent,
                                           runs::AgentSession main, std::optional<Uuid> leave_out,
                                           context::QuestContext level) {
    auto decided = co_await store.transact(fork_choice_in, agent, main, leave_out, level);
    if (!decided) co_return std::unexpected(std::move(decided.error()));
    co_await context::announce_context_after(store, decided->announce);
    co_return decided->choice;
}

Result<std::optional<std::string_view>> recover_main_overflow_in(Session& s, const Uuid& agent_id,
                                                                 std::string_view failure, bool reset) {
    if (!cli_errors::is_context_too_long(failure)) return std::nullopt;
    auto agent = NUBO_TRY(agents::get_agent_in(s, agent_id));
    if (!agent) return std::nullopt;
    auto main = NUBO_TRY(runs::main_session_in(s, agent_id));
    if (!main) return std::nullopt;

    bool compacted = NUBO_TRY(context::last_turn_compacted_in(s, main->id, std::nullopt));
    std::string_view action =
        compacted || context::compact_unsupported(main->backend) || reset ? "reset" : "compact";
    nlohmann::json payload = {{"origin", "overflow"},
                              {"used_tokens", main->context_tokens},
                              {"budget", budget(main->backend, main->model)},
                              {"action", action}};
    if (action == "reset") {
        if (!NUBO_TRY(context::request_context_reset_in(s, agent_id, payload))) return std::nullopt;
    } else {
        auto asked = NUBO_TRY(context::request_compact_in(s, *agent, payload));
        if (asked.outcome == context::CompactRequest::Outcome::refused) return std::nullopt;
    }
    if (auto failed = NUBO_TRY(s.query_opt(kNewestFailedTurn, main->id)))
        NUBO_TRY(mark_context_path_in(s, failed->get<Uuid>("id"), ContextPath::recovery, payload));
    core::log::info(kTarget, "Main session overflowed, shrinking it before the next turn",
                    {{"agent", text_id(agent_id)}, {"action", action}});
    return action;
}

core::Task<Result<std::optional<std::string_view>>> recover_main_overflow(const world::WorldStore& store, Uuid agent,
                                                                          std::string failure, bool reset) {
    auto done = co_await store.transact(recover_main_overflow_in, agent, failure, reset);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_await context::announce_context_after(store, done->has_value() ? std::optional<Uuid>(agent) : std::nullopt);
    co_return *done;
}

}  // namespace nubo::context_budget
