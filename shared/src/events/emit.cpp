#include "shared/src/events/emit.hpp"

#include "core/db/session.hpp"

#include <string_view>

namespace nubo::events {

using core::db::Session;

namespace {

// Only earlier loud failures count, so quiet repeats do not keep the window open. An error status
// and a finished quest with an error are the failures of their types.
constexpr std::string_view kCountRecentFailures = R"sql(
    SELECT count(*) FROM world_events
     WHERE agent_id = $1 AND type = $2
       AND created_at > NOW() - make_interval(mins => $3)
       AND COALESCE(payload->>'quiet', '') <> 'true'
       AND ($2 <> 'agent.status' OR payload->>'status' = 'error')
       AND ($2 <> 'task.finished' OR jsonb_typeof(payload->'error') <> 'null'))sql";

constexpr std::string_view kInsertEvent = R"sql(
    INSERT INTO world_events (type, agent_id, session_id, run_id, task_id, actor_user_id, payload)
    VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING seq)sql";

constexpr std::string_view kInsertInbox = R"sql(
    INSERT INTO agent_inbox (agent_id, kind, event_seq, payload) VALUES ($1, $2, $3, $4))sql";

// The payload member, or nullptr when the payload is not an object or lacks it.
const Json* member(const Json& payload, const char* key) {
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}

Result<bool> over_failure_limit(Session& s, const NewEvent& event) {
    auto limit = failure_limit(event);
    if (!event.agent_id || !limit) return false;
    auto count = NUBO_TRY(s.query_scalar<std::int64_t>(kCountRecentFailures, *event.agent_id, event.type,
                                                        kFailureWindowMinutes));
    return count >= *limit;
}

}  // namespace

std::optional<std::int64_t> failure_limit(const NewEvent& event) {
    if (event.type == "run.failed" || event.type == "run.timed_out") return 3;
    if (event.type == "task.finished") {
        const Json* error = member(event.payload, "error");
        if (error && !error->is_null()) return 3;
    } else if (event.type == "agent.status") {
        const Json* status = member(event.payload, "status");
        if (status && *status == "error") return 1;
    }
    return std::nullopt;
}

Result<std::int64_t> emit_in(Session& s, const NewEvent& event, const std::optional<InboxRequest>& inbox) {
    const bool quiet = NUBO_TRY(over_failure_limit(s, event));
    Json payload = event.payload;
    if (quiet && payload.is_object()) payload["quiet"] = true;

    auto seq = NUBO_TRY(s.query_scalar<std::int64_t>(kInsertEvent, event.type, event.agent_id, event.session_id,
                                                      event.run_id, event.task_id, event.actor_user_id, payload));
    if (inbox && !quiet) NUBO_TRY(s.exec(kInsertInbox, inbox->agent_id, inbox->kind, seq, payload));
    return seq;
}

}  // namespace nubo::events
