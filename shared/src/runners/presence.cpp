#include "shared/src/runners/presence.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "shared/src/run_recording/billing.hpp"

#include <nlohmann/json.hpp>

namespace nubo::runners {

using core::db::Session;

namespace {

constexpr std::string_view kPresence = R"sql(
WITH target AS (
    SELECT w.* FROM world_runners w JOIN users u ON u.id = w.owner_user_id
    WHERE w.id = $1 AND w.status <> 'revoked' AND u.world_role IN ('write', 'admin')
), written AS (
    UPDATE world_runners w
    SET status = CASE WHEN t.status = 'paused' THEN 'paused' ELSE 'online' END,
        capabilities = $2, last_seen_at = NOW(), updated_at = NOW()
    FROM target t
    WHERE w.id = t.id AND (t.status NOT IN ('online', 'paused') OR t.capabilities IS DISTINCT FROM $2::jsonb
                           OR t.last_seen_at IS NULL OR t.last_seen_at < NOW() - INTERVAL '20 seconds')
    RETURNING w.id, w.name, w.platform, w.status, w.last_seen_at, w.owner_user_id, w.capabilities, w.created_at, w.shared
)
SELECT * FROM written
UNION ALL
SELECT id, name, platform, status, last_seen_at, owner_user_id, capabilities, created_at, shared FROM target
WHERE NOT EXISTS (SELECT 1 FROM written)
)sql";

constexpr std::string_view kHold = R"sql(
UPDATE session_runs r SET waiting_for = 'disk'
WHERE r.runner_id = $1 AND r.status = 'queued' AND r.waiting_for IS NULL
  AND r.kind IN ('task', 'followup', 'review', 'publish')
  AND NOT EXISTS (SELECT 1 FROM session_runs o WHERE o.session_id = r.session_id AND o.status = 'running')
RETURNING r.id, r.session_id, r.agent_id, r.task_id, r.kind
)sql";

constexpr std::string_view kRelease = R"sql(
UPDATE session_runs r SET waiting_for = NULL
WHERE r.runner_id = $1 AND r.status = 'queued' AND r.waiting_for = 'disk'
  AND r.kind IN ('task', 'followup', 'review', 'publish')
RETURNING r.id, r.session_id, r.agent_id, r.task_id, r.kind
)sql";

}  // namespace

Result<std::optional<RunnerView>> record_presence_in(Session& s, const Uuid& runner_id,
                                                     const nlohmann::json& capabilities) {
    auto row = NUBO_TRY(s.query_opt(kPresence, runner_id, capabilities));
    if (!row) return std::optional<RunnerView>{};
    return std::optional<RunnerView>(RunnerView::from_row(*row));
}

Result<std::size_t> set_disk_wait_in(Session& s, const Uuid& runner_id, bool disk_low) {
    auto rows = NUBO_TRY(s.query(disk_low ? kHold : kRelease, runner_id));
    for (const auto& row : rows) {
        NUBO_TRY(run_recording::emit_waiting_in(s, row.get<Uuid>("agent_id"), row.get<Uuid>("session_id"),
                                                row.get<Uuid>("id"), row.get_opt<Uuid>("task_id"),
                                                row.get<std::string>("kind"), disk_low));
    }
    return rows.size();
}

}  // namespace nubo::runners
