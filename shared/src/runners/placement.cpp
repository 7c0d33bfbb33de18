#include "shared/src/runners/placement.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/runners/serving_sql.hpp"
#include "shared/src/world/store.hpp"

#include <algorithm>
#include <set>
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

constexpr std::string_view kWaitingWork = R"sql(
    SELECT a.runner_id FROM agent_profiles a
     WHERE a.runner_id IS NOT NULL
       AND EXISTS (SELECT 1 FROM agent_inbox i WHERE i.agent_id = a.id AND i.status = 'pending')
    UNION
    SELECT r.runner_id FROM session_runs r WHERE r.status = 'queued' AND r.runner_id IS NOT NULL)sql";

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

constexpr std::string_view kLockOwnDevice = R"sql(
    SELECT w.id FROM world_runners w JOIN agent_profiles a ON a.id = $2
     WHERE w.id = $1 AND w.status <> 'revoked' AND w.owner_user_id = $3
       FOR SHARE OF w)sql";

constexpr std::string_view kLockAgent =
    "SELECT runner_id FROM agent_profiles WHERE id = $1 AND owner_user_id = $2 FOR UPDATE";

// Wider than the rule for a default device: an active session counts as history too.
constexpr std::string_view kHasHistory = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_sessions s
                    WHERE s.agent_id = $1
                      AND (s.cli_session_id IS NOT NULL OR s.status = 'active'
                           OR EXISTS (SELECT 1 FROM session_runs r WHERE r.session_id = s.id))))sql";

constexpr std::string_view kPlace = "UPDATE agent_profiles SET runner_id = $2, updated_at = NOW() WHERE id = $1";

constexpr std::string_view kLiveCliSessions = R"sql(
    WITH mine AS (
        SELECT a.id FROM agent_profiles a
         WHERE a.runner_id = $1 OR a.owner_user_id = (SELECT owner_user_id FROM world_runners WHERE id = $1))
    SELECT s.cli_session_id AS id FROM agent_sessions s
     WHERE s.agent_id IN (SELECT id FROM mine)
       AND s.status <> 'archived' AND s.role <> 'aside' AND s.cli_session_id IS NOT NULL
       AND NOT (s.role = 'quick' AND s.updated_at < NOW() - INTERVAL '7 days'
                AND NOT EXISTS (SELECT 1 FROM session_runs q WHERE q.session_id = s.id AND q.status IN ('queued', 'running')))
       AND NOT ((   (s.role = 'review' AND s.status IN ('completed', 'failed'))
                 OR (s.role = 'task' AND EXISTS (
                        SELECT 1 FROM agent_tasks t
                         WHERE t.id = s.task_id
                           AND (t.status IN ('done', 'cancelled')
                                OR (t.status = 'failed' AND t.updated_at < NOW() - INTERVAL '1 day'))
                           AND NOT EXISTS (SELECT 1 FROM session_runs tr
                                            WHERE tr.task_id = t.id AND tr.status IN ('queued', 'running')))))
                AND GREATEST(s.updated_at, (SELECT MAX(COALESCE(x.finished_at, x.created_at))
                                              FROM session_runs x WHERE x.session_id = s.id))
                    < NOW() - INTERVAL '24 hours'
                AND NOT EXISTS (SELECT 1 FROM session_runs y
                                 WHERE y.session_id = s.id AND y.status IN ('queued', 'running')))
    UNION
    SELECT s.rewind->>'from' FROM agent_sessions s
     WHERE s.agent_id IN (SELECT id FROM mine) AND s.rewind->>'from' IS NOT NULL)sql";

// A prefix names a quest when the quest's id lies between the prefix followed by zeros and by
// f's, and only one quest of the device's does.
constexpr std::string_view kQuestsByPrefix = R"sql(
    SELECT p.prefix, MIN(t.id::text)::uuid AS id
      FROM unnest($1::text[], $2::uuid[], $3::uuid[]) AS p(prefix, low, high)
      JOIN agent_tasks t ON t.id BETWEEN p.low AND p.high
      JOIN world_runners w ON w.id = $4
      LEFT JOIN agent_profiles a ON a.id = t.assigned_agent_id
     WHERE a.owner_user_id = w.owner_user_id OR a.runner_id = w.id
        OR (t.assigned_agent_id IS NULL AND t.user_id = w.owner_user_id)
     GROUP BY p.prefix HAVING COUNT(*) = 1)sql";

constexpr std::size_t kPrefixLength = 12;
constexpr std::size_t kMaxPrefixes = 500;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "0123abcd4567" + "0"/"f" as a UUID: 0123abcd-4567-0000-0000-000000000000.
Uuid widen(const std::string& prefix, char fill) {
    std::string hex = prefix + std::string(32 - kPrefixLength, fill);
    std::string text = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
                       "-" + hex.substr(20);
    return *core::parse_uuid(text);
}

}  // namespace

AssignRunner AssignRunner::read_json(core::json::Reader& r) {
    AssignRunner a;
    a.runner_id = r.optional<Uuid>("runner_id");
    return a;
}

void AgentRunner::write_json(core::json::ObjectWriter& w) const { w.field("runner", runner); }

Result<bool> cloud_online_in(Session& s) {
    return s.query_scalar<bool>(kCloudOnline, kWorldWorkerApp, kOlderWorldWorkerApp);
}

namespace {

std::string adopt_sql() {
    return serving(
        "UPDATE agent_profiles a SET runner_id = w.id, updated_at = NOW() FROM world_runners w "
        "WHERE w.id = $1 AND w.status NOT IN ('paused', 'revoked') AND __SERVES__ "
        "AND a.runner_id IS NULL AND a.pending_move IS NULL AND ($2::uuid IS NULL OR a.id = $2) "
        "AND COALESCE(w.capabilities->'backends'->a.cli = 'true'::jsonb, false) "
        "AND EXISTS (SELECT 1 FROM agent_inbox i WHERE i.agent_id = a.id AND i.status = 'pending') "
        "AND NOT EXISTS (SELECT 1 FROM agent_sessions hs WHERE hs.agent_id = a.id AND (hs.cli_session_id IS NOT NULL "
        "OR EXISTS (SELECT 1 FROM session_runs hr WHERE hr.session_id = hs.id))) "
        "RETURNING a.id");
}

Result<void> emit_adopted_in(Session& s, const Uuid& agent, const Uuid& runner_id) {
    auto event = events::NewEvent::make("agent.updated");
    event.agent_id = agent;
    event.payload = {{"runner_id", core::to_string(runner_id)}, {"adopted", true}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

}  // namespace

Result<std::vector<Uuid>> adopt_stranded_in(Session& s, const Uuid& runner_id, const std::optional<Uuid>& agent) {
    static const std::string sql = adopt_sql();
    if (NUBO_TRY(cloud_online_in(s))) return std::vector<Uuid>{};
    auto rows = NUBO_TRY(s.query(sql, runner_id, agent));
    std::vector<Uuid> out;
    for (const auto& row : rows) out.push_back(row.get<Uuid>("id"));
    return out;
}

core::Task<Result<std::vector<Uuid>>> adopt_stranded(const world::WorldStore& store, Uuid runner_id,
                                                     std::optional<Uuid> agent) {
    auto placed = co_await store.transact(adopt_stranded_in, runner_id, agent);
    if (!placed) co_return placed;
    for (const auto& id : *placed) {
        auto emitted = co_await store.transact(emit_adopted_in, id, runner_id);
        if (!emitted) co_return std::unexpected(emitted.error());
    }
    co_return placed;
}

Result<std::optional<Uuid>> runner_for_stranded_in(Session& s, const Uuid& agent) {
    static const std::string pick = pick_sql();
    auto device = NUBO_TRY(s.query_opt(pick, agent));
    if (!device) return std::optional<Uuid>{};
    return std::optional<Uuid>(device->get<Uuid>("id"));
}

Result<std::optional<Uuid>> agent_device_in(Session& s, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt("SELECT runner_id FROM agent_profiles WHERE id = $1", agent));
    if (!row) return std::optional<Uuid>{};
    return row->get_opt<Uuid>("runner_id");
}

Result<std::vector<Uuid>> runners_with_waiting_work_in(Session& s) {
    auto rows = NUBO_TRY(s.query(kWaitingWork));
    std::vector<Uuid> out;
    for (const auto& row : rows) out.push_back(row.get<Uuid>("runner_id"));
    return out;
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

Result<AssignOutcome> assign_agent_in(Session& s, const Uuid& agent, const Uuid& user,
                                      const std::optional<Uuid>& runner) {
    if (runner && !NUBO_TRY(s.query_opt(kLockOwnDevice, *runner, agent, user))) return AssignOutcome::runner_not_found;
    auto locked = NUBO_TRY(s.query_opt(kLockAgent, agent, user));
    if (!locked) return AssignOutcome::agent_not_found;
    if (locked->get_opt<Uuid>("runner_id") == runner) return AssignOutcome::assigned;
    if (NUBO_TRY(s.query_scalar<bool>(kHasHistory, agent))) return AssignOutcome::handoff_required;
    NUBO_TRY(s.exec(kPlace, agent, runner));
    return AssignOutcome::assigned;
}

Result<std::vector<std::string>> live_cli_sessions_in(Session& s, const Uuid& runner_id) {
    auto rows = NUBO_TRY(s.query(kLiveCliSessions, runner_id));
    std::vector<std::string> out;
    for (auto row : rows) out.push_back(row.get<std::string>("id"));
    return out;
}

Result<std::vector<PrefixMatch>> quests_by_prefix_in(Session& s, const Uuid& runner_id,
                                                     const std::vector<std::string>& prefixes) {
    std::vector<std::string> wanted;
    std::vector<Uuid> lows, highs;
    std::set<std::string> seen;
    for (const auto& prefix : prefixes) {
        if (wanted.size() == kMaxPrefixes) break;
        if (prefix.size() != kPrefixLength || !std::ranges::all_of(prefix, is_hex)) continue;
        auto lower = core::text::lower_ascii(prefix);
        if (!seen.insert(lower).second) continue;
        lows.push_back(widen(lower, '0'));
        highs.push_back(widen(lower, 'f'));
        wanted.push_back(std::move(lower));
    }
    std::vector<PrefixMatch> out;
    if (wanted.empty()) return out;
    auto rows = NUBO_TRY(s.query(kQuestsByPrefix, wanted, lows, highs, runner_id));
    for (auto row : rows) out.push_back({row.get<std::string>("prefix"), row.get<Uuid>("id")});
    return out;
}

}  // namespace nubo::runners
