#include "shared/src/schedules/runner_schedules.hpp"

#include "core/db/session.hpp"
#include "shared/src/events/emit.hpp"

#include <nlohmann/json.hpp>

namespace nubo::schedules {

namespace {

using core::db::Session;

#define NUBO_RUNNER_SCHEDULES                                                                        \
    " FROM schedules s JOIN agent_profiles a ON a.id = s.agent_id"                                   \
    " JOIN world_runners r ON r.id = a.runner_id AND r.owner_user_id = a.owner_user_id"              \
    " JOIN users u ON u.id = r.owner_user_id"                                                        \
    " WHERE s.agent_id IS NOT NULL AND s.enabled AND r.status NOT IN ('paused', 'revoked')"          \
    " AND u.world_role IN ('write', 'admin')"

constexpr std::string_view kMissingNextRun = "SELECT s.*" NUBO_RUNNER_SCHEDULES " AND s.next_run_at IS NULL";
constexpr std::string_view kNextRun = "SELECT min(s.next_run_at)" NUBO_RUNNER_SCHEDULES;
constexpr std::string_view kClaimDue = R"sql(
    UPDATE schedules SET next_run_at = NULL
     WHERE id IN (SELECT s.id)sql" NUBO_RUNNER_SCHEDULES R"sql( AND s.next_run_at <= NOW() FOR UPDATE OF s SKIP LOCKED)
    RETURNING *)sql";
#undef NUBO_RUNNER_SCHEDULES

constexpr std::string_view kDropExpired = "DELETE FROM schedules WHERE expires_at <= NOW()";
constexpr std::string_view kSetNextRun =
    "UPDATE schedules SET next_run_at = $2, enabled = CASE WHEN $3 THEN false ELSE enabled END WHERE id = $1";
constexpr std::string_view kTickPending = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_inbox WHERE agent_id = $1 AND kind = 'tick'
                   AND status IN ('pending', 'processing') AND payload->>'schedule_id' = $2::text))sql";

constexpr std::string_view kLockAction = R"sql(
    SELECT agent_id, task_id, action FROM schedules
     WHERE id = $1 AND kind = 'action' AND run_id IS NULL AND outcome IS NULL FOR UPDATE)sql";
constexpr std::string_view kAgentBackend = "SELECT cli, model FROM agent_profiles WHERE id = $1 FOR SHARE";
constexpr std::string_view kActionSession = R"sql(
    INSERT INTO agent_sessions (agent_id, role, backend, model, task_id, title, working_dir, usage_baseline)
    VALUES ($1, 'action', $2, $3, $4, $5, 'agents/' || $1::text, '{}'::jsonb) RETURNING id)sql";
constexpr std::string_view kActionRun = R"sql(
    INSERT INTO session_runs (session_id, agent_id, task_id, kind, status, prompt, timeout_secs, request)
    VALUES ($1, $2, $3, 'action', 'queued', $4, 300, $5) RETURNING id)sql";
constexpr std::string_view kTieRun = "UPDATE schedules SET run_id = $2 WHERE id = $1";

Result<std::vector<AgentSchedule>> schedules_of(Result<core::db::Rows> rows) {
    if (!rows) return std::unexpected(rows.error());
    std::vector<AgentSchedule> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) out.push_back(AgentSchedule::from_row(row));
    return out;
}

}  // namespace

Result<std::vector<AgentSchedule>> runner_schedules_missing_next_run_in(Session& s) {
    return schedules_of(s.query(kMissingNextRun));
}

Result<void> drop_expired_schedules_in(Session& s) {
    NUBO_TRY(s.exec(kDropExpired));
    return {};
}

Result<std::vector<AgentSchedule>> claim_due_runner_schedules_in(Session& s) { return schedules_of(s.query(kClaimDue)); }

Result<std::optional<Timestamp>> next_runner_schedule_at_in(Session& s) {
    return s.query_scalar<std::optional<Timestamp>>(kNextRun);
}

Result<void> set_schedule_next_run_in(Session& s, const Uuid& id, const std::optional<Timestamp>& at, bool disable) {
    NUBO_TRY(s.exec(kSetNextRun, id, at, disable));
    return {};
}

Result<bool> tick_pending_in(Session& s, const Uuid& agent, const Uuid& schedule) {
    return s.query_scalar<bool>(kTickPending, agent, core::to_string(schedule));
}

Result<void> fire_schedule_in(Session& s, const AgentSchedule& schedule) {
    nlohmann::json payload = {
        {"schedule_id", core::to_string(schedule.id)}, {"name", schedule.name}, {"prompt", schedule.prompt}};
    if (schedule.kind == "heartbeat") {
        payload["heartbeat"] = true;
        payload["quiet"] = true;
    }
    auto event = events::NewEvent::make("tick").with_payload(std::move(payload));
    event.agent_id = schedule.agent_id;
    NUBO_TRY(events::emit_in(s, event, events::InboxRequest{*schedule.agent_id, "tick"}));
    return {};
}

Result<std::optional<Uuid>> fire_action_schedule_in(Session& s, const AgentSchedule& schedule) {
    auto locked = NUBO_TRY(s.query_opt(kLockAction, schedule.id));
    if (!locked) return std::optional<Uuid>{};
    auto agent_id = locked->get<Uuid>("agent_id");
    auto task_id = locked->get_opt<Uuid>("task_id");
    auto backend = NUBO_TRY(s.query_opt(kAgentBackend, agent_id));
    if (!backend) return std::unexpected(Error("agent " + core::to_string(agent_id) + " no longer exists"));
    auto session = NUBO_TRY(s.query_scalar<Uuid>(kActionSession, agent_id, backend->get<std::string>("cli"),
                                                 backend->get<std::string>("model"), task_id, schedule.name));
    // The prompt's key order is part of the job: action first, then the schedule.
    const auto action = locked->get_opt<nlohmann::json>("action").value_or(nlohmann::json());
    auto prompt = R"({"action":)" + action.dump() + R"(,"schedule_id":")" + core::to_string(schedule.id) + "\"}";
    auto run = NUBO_TRY(s.query_scalar<Uuid>(kActionRun, session, agent_id, task_id, prompt,
                                             nlohmann::json{{"text", schedule.name}}));
    NUBO_TRY(s.exec(kTieRun, schedule.id, run));
    return std::optional<Uuid>(run);
}

}  // namespace nubo::schedules
