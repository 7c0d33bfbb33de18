#include "shared/src/runners/placement.hpp"

#include "core/db/session.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/runners/serving_sql.hpp"
#include "shared/src/events/emit.hpp"

#include <string>

namespace nubo::runners {

namespace {

using core::db::Session;

constexpr std::string_view kCloudOnline = R"sql(
    SELECT EXISTS (SELECT 1 FROM pg_stat_activity
                    WHERE application_name IN ($1, $2) AND datname = current_database()))sql";

// An agent has a history once one of its sessions holds a back-end session or any run.
constexpr std::string_view kNoHistory = R"sql(
    NOT EXISTS (SELECT 1 FROM agent_sessions hs
                 WHERE hs.agent_id = a.id
                   AND (hs.cli_session_id IS NOT NULL
                        OR EXISTS (SELECT 1 FROM session_runs hr WHERE hr.session_id = hs.id))))sql";

std::string pick_sql() {
    return "SELECT w.id FROM agent_profiles a JOIN world_runners w ON " + serves_sql("a", "w") +
           " JOIN users u ON u.id = w.owner_user_id"
           " WHERE a.id = $1 AND a.runner_id IS NULL AND u.world_role IN ('write', 'admin')"
           " AND COALESCE((w.capabilities->'backends'->>a.cli)::boolean, false) AND w.status <> 'revoked'"
           " ORDER BY (" +
           live_runner_sql("w") + ") DESC, w.last_seen_at DESC NULLS LAST LIMIT 1";
}

std::string place_sql() {
    return "UPDATE agent_profiles a SET runner_id = $2, updated_at = NOW()"
           " WHERE a.id = $1 AND a.runner_id IS NULL AND a.pending_move IS NULL AND " +
           std::string(kNoHistory) + " RETURNING a.runner_id";
}

}  // namespace

Result<bool> cloud_online_in(Session& s) {
    return s.query_scalar<bool>(kCloudOnline, kWorldWorkerApp, kOlderWorldWorkerApp);
}

Result<std::optional<Uuid>> assign_default_runner_in(Session& s, const Uuid& agent) {
    static const std::string pick = pick_sql(), place = place_sql();
    if (NUBO_TRY(cloud_online_in(s))) return std::optional<Uuid>{};
    auto device = NUBO_TRY(s.query_opt(pick, agent));
    if (!device) return std::optional<Uuid>{};
    auto id = device->get<Uuid>("id");
    if (!NUBO_TRY(s.query_opt(place, agent, id))) return std::optional<Uuid>{};

    auto event = events::NewEvent::make("agent.updated");
    event.agent_id = agent;
    event.payload = {{"runner_id", core::to_string(id)}, {"default_device", true}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return std::optional<Uuid>(id);
}

}  // namespace nubo::runners
