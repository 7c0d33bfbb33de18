#include "shared/src/context/requests.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/world/store.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace nubo::context {

namespace {

using core::db::Session;

// A waiting reset is named before a waiting compaction.
constexpr std::string_view kPending = R"sql(
    SELECT kind FROM agent_inbox
     WHERE agent_id = $1 AND kind IN ('context.compact', 'context.reset') AND status IN ('pending', 'processing')
     ORDER BY (kind = 'context.reset') DESC, id LIMIT 1)sql";

constexpr std::string_view kAuto = "SELECT auto_context_tokens, auto_context_action FROM agent_profiles WHERE id = $1";

constexpr std::string_view kSetAuto = R"sql(
    UPDATE agent_profiles SET auto_context_tokens = $2, auto_context_action = $3
     WHERE id = $1 AND (auto_context_tokens IS DISTINCT FROM $2 OR auto_context_action IS DISTINCT FROM $3))sql";

constexpr std::string_view kClearFloors =
    "UPDATE agent_sessions SET auto_compact_floor = NULL WHERE agent_id = $1 AND auto_compact_floor IS NOT NULL";

constexpr std::string_view kLockAgent = "SELECT id FROM agent_profiles WHERE id = $1 FOR SHARE";

constexpr std::string_view kResetWaits = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_inbox WHERE agent_id = $1 AND kind = 'context.reset'
                      AND status IN ('pending', 'processing')))sql";

constexpr std::string_view kAnyWaits = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_inbox WHERE agent_id = $1 AND kind IN ('context.compact', 'context.reset')
                      AND status IN ('pending', 'processing')))sql";

constexpr std::string_view kQueue = "INSERT INTO agent_inbox (agent_id, kind, payload) VALUES ($1, $2, $3)";

constexpr std::string_view kForgetSent = "UPDATE agent_sessions SET context_sent = '{}'::jsonb WHERE id = $1";

}  // namespace

Result<ContextView> context_view_in(Session& s, const agents::WorldAgent& agent) {
    auto main = NUBO_TRY(runs::main_session_in(s, agent.id));
    ContextView view;
    view.agent_id = agent.id;
    view.cli = main ? main->backend : agent.cli;
    view.model = main ? main->model : agent.model;
    if (main) {
        view.session_id = main->id;
        view.used_tokens = std::max<std::int64_t>(main->context_tokens, 0);
        view.updated_at = main->updated_at;
    }
    view.max_tokens = window(view.cli, view.model);
    auto reason = ContextView::unsupported_reason(view.cli, main && main->cli_session_id);
    view.compact_supported = !reason;
    if (reason) view.compact_unsupported_reason = std::string(*reason);
    if (auto pending = NUBO_TRY(s.query_opt(kPending, agent.id)))
        view.pending = pending->get<std::string>("kind") == "context.reset" ? "reset" : "compact";
    view.auto_context_action = "compact";
    if (auto row = NUBO_TRY(s.query_opt(kAuto, agent.id))) {
        if (auto tokens = row->get_opt<std::int32_t>("auto_context_tokens")) view.auto_context_tokens = *tokens;
        if (row->get<std::string>("auto_context_action") == "reset") view.auto_context_action = "reset";
    }
    return view;
}

Result<bool> set_auto_context_in(Session& s, const Uuid& agent, std::optional<std::int64_t> tokens,
                                 std::string_view action) {
    std::optional<std::int32_t> stored;
    if (tokens)
        stored = *tokens > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                     : static_cast<std::int32_t>(*tokens);
    if (NUBO_TRY(s.exec(kSetAuto, agent, stored, action)) == 0) return false;
    NUBO_TRY(s.exec(kClearFloors, agent));
    return true;
}

Result<bool> request_context_reset_in(Session& s, const Uuid& agent, const nlohmann::json& payload) {
    NUBO_TRY(s.query_one(kLockAgent, agent));
    if (NUBO_TRY(s.query_scalar<bool>(kResetWaits, agent))) return false;
    NUBO_TRY(s.exec(kQueue, agent, "context.reset", payload));
    return true;
}

Result<CompactRequest> request_compact_in(Session& s, const agents::WorldAgent& agent, const nlohmann::json& payload) {
    CompactRequest out;
    out.outcome = CompactRequest::Outcome::refused;
    if (agent.paused_reason) {
        out.reason = std::string(kPausedRefusal);
        return out;
    }
    out.view = NUBO_TRY(context_view_in(s, agent));
    if (auto cannot = compact_unsupported(out.view.cli)) {
        out.reason = std::string(*cannot);
        return out;
    }
    if (!out.view.compact_supported) {
        out.reason = out.view.compact_unsupported_reason.value_or("");
        return out;
    }
    NUBO_TRY(s.query_one(kLockAgent, agent.id));
    if (NUBO_TRY(s.query_scalar<bool>(kAnyWaits, agent.id))) {
        out.outcome = CompactRequest::Outcome::already_queued;
        return out;
    }
    NUBO_TRY(s.exec(kQueue, agent.id, "context.compact", payload));
    out.outcome = CompactRequest::Outcome::queued;
    out.view.pending = out.view.pending.value_or("compact");
    return out;
}

Result<void> announce_context_with_in(Session& s, const Uuid& agent, const std::optional<nlohmann::json>& automatic) {
    auto profile = NUBO_TRY(agents::get_agent_in(s, agent));
    if (!profile) return {};
    auto view = NUBO_TRY(context_view_in(s, *profile));
    auto payload = nlohmann::json::parse(core::json::to_text(view));
    payload["quiet"] = true;
    if (automatic) payload["auto"] = *automatic;
    auto event = events::NewEvent::make("agent.context");
    event.agent_id = view.agent_id;
    event.session_id = view.session_id;
    event.payload = std::move(payload);
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

core::Task<Result<void>> announce_context(const world::WorldStore& store, Uuid agent,
                                          std::optional<nlohmann::json> automatic) {
    co_return co_await store.transact(announce_context_with_in, agent, std::move(automatic));
}

core::Task<void> announce_context_after(const world::WorldStore& store, std::optional<Uuid> agent) {
    if (agent) (void)co_await announce_context(store, *agent);
}

Result<void> forget_sent_context_in(Session& s, const Uuid& session) {
    NUBO_TRY(s.exec(kForgetSent, session));
    return {};
}

}  // namespace nubo::context
