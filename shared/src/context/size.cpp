#include "shared/src/context/size.hpp"

#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/runs/run_rules.hpp"
#include "shared/src/runs/sessions.hpp"

#include <limits>
#include <string>
#include <vector>

namespace nubo::context {

namespace {

using core::db::Session;

constexpr std::string_view kTarget = "nubo_shared::context";
constexpr std::string_view kCompactPrompt = "/compact";

// The boundary run itself counts, unless it is the "/compact" run.
constexpr std::string_view kBytesSinceBoundary = R"sql(
    WITH boundary AS (
        SELECT COALESCE(MAX(c.created_at), '-infinity'::timestamptz) AS at
          FROM session_runs c
         WHERE c.session_id = $1 AND c.id IS DISTINCT FROM $3
           AND (c.prompt = $2 OR c.context_path IN ('native', 'checkpoint') OR c.retry_cause = ANY($4)))
    SELECT COALESCE(SUM(octet_length(r.prompt) + COALESCE(octet_length(r.output), 0)), 0)::bigint
      FROM session_runs r, boundary b
     WHERE r.session_id = $1 AND r.id IS DISTINCT FROM $3
       AND r.context_note->>'recovered_by' IS NULL
       AND r.prompt <> $2
       AND r.created_at >= b.at)sql";

constexpr std::string_view kLastTurnCompacted = R"sql(
    SELECT COALESCE((SELECT prompt = $3 FROM session_runs
                      WHERE session_id = $1 AND id IS DISTINCT FROM $2 AND status = 'completed' AND kind = 'turn'
                      ORDER BY created_at DESC, id DESC LIMIT 1), false))sql";

// The column name is never text from outside: one statement per floor.
constexpr std::string_view kSetFloor = "UPDATE agent_sessions SET compact_floor = $2 WHERE id = $1";
constexpr std::string_view kSetAutoFloor = "UPDATE agent_sessions SET auto_compact_floor = $2 WHERE id = $1";
constexpr std::string_view kFloor = "SELECT compact_floor FROM agent_sessions WHERE id = $1";
constexpr std::string_view kAutoFloor = "SELECT auto_compact_floor FROM agent_sessions WHERE id = $1";

constexpr std::string_view kFloorKept =
    "Compaction could not get under the limit, compacting again only after the context grows";

}  // namespace

Result<std::int64_t> session_context_tokens_in(Session& s, const runs::AgentSession& session,
                                               const std::optional<Uuid>& leave_out) {
    if (session.context_tokens > 0) return session.context_tokens;
    static const std::vector<std::string> kFreshCauses{"context_recovery", "context_fresh"};
    auto bytes = NUBO_TRY(
        s.query_scalar<std::int64_t>(kBytesSinceBoundary, session.id, kCompactPrompt, leave_out, kFreshCauses));
    return estimated_tokens(0, bytes);
}

Result<bool> last_turn_compacted_in(Session& s, const Uuid& session, const std::optional<Uuid>& leave_out) {
    return s.query_scalar<bool>(kLastTurnCompacted, session, leave_out, kCompactPrompt);
}

Result<bool> compaction_due_in(Session& s, const Uuid& session, const Uuid& completed, FloorColumn floor,
                               std::int64_t tokens, std::int64_t limit) {
    bool automatic = floor == FloorColumn::auto_compact_floor;
    if (NUBO_TRY(last_turn_compacted_in(s, session, completed))) {
        std::optional<std::int32_t> kept;
        if (tokens > limit)
            kept = static_cast<std::int32_t>(std::min<std::int64_t>(tokens, std::numeric_limits<std::int32_t>::max()));
        NUBO_TRY(s.exec(automatic ? kSetAutoFloor : kSetFloor, session, kept));
        if (kept) {
            core::log::info(kTarget, kFloorKept,
                            {{"session", core::to_string(session)}, {"tokens", tokens}, {"limit", limit}});
            return false;
        }
    }
    auto stored = NUBO_TRY(compact_floor_in(s, session, floor));
    return tokens > runs::compact_limit(limit, stored);
}

Result<std::optional<std::int64_t>> compact_floor_in(Session& s, const Uuid& session, FloorColumn floor) {
    auto row = NUBO_TRY(s.query_opt(floor == FloorColumn::auto_compact_floor ? kAutoFloor : kFloor, session));
    std::optional<std::int64_t> stored;
    if (row) {
        if (auto value = row->get<std::optional<std::int32_t>>(0)) stored = *value;
    }
    return stored;
}

}  // namespace nubo::context
