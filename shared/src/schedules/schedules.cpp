#include "shared/src/schedules/schedules.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace nubo::schedules {

namespace {

constexpr std::string_view kAgentSchedules = R"sql(
    SELECT id, agent_id, name, prompt, cron_expression, run_at, next_run_at, enabled, kind, task_id, expires_at,
           action, on_event, fired, outcome, run_id
      FROM schedules
     WHERE agent_id = $1 AND (expires_at IS NULL OR expires_at > NOW())
     ORDER BY created_at)sql";

constexpr std::string_view kGetSchedule = R"sql(
    SELECT id, agent_id, name, prompt, cron_expression, run_at, next_run_at, enabled, kind, task_id, expires_at,
           action, on_event, fired, outcome, run_id
      FROM schedules
     WHERE id = $1 AND (expires_at IS NULL OR expires_at > NOW()))sql";

constexpr std::string_view kCreate = R"sql(
    INSERT INTO schedules (user_id, agent_id, name, prompt, cron_expression, run_at, kind)
    VALUES ($1, $2, $3, $4, $5, $6, $7)
    ON CONFLICT (agent_id) WHERE kind = 'heartbeat'
    DO UPDATE SET prompt = EXCLUDED.prompt, cron_expression = EXCLUDED.cron_expression, enabled = TRUE,
                  next_run_at = NULL
    RETURNING id, agent_id, name, prompt, cron_expression, run_at, next_run_at, enabled, kind)sql";

constexpr std::string_view kUpdate = R"sql(
    UPDATE schedules
       SET prompt = COALESCE($3, prompt),
           cron_expression = COALESCE($4::text, cron_expression),
           run_at = CASE WHEN $4::text IS NULL THEN run_at ELSE NULL END,
           next_run_at = NULL
     WHERE id = $2 AND agent_id = $1 AND kind <> 'action')sql";

constexpr std::string_view kSetEnabled = R"sql(
    UPDATE schedules SET enabled = $3, next_run_at = NULL WHERE id = $2 AND agent_id = $1)sql";

constexpr std::string_view kWithdrawAction = R"sql(
    WITH cancelled AS (
        UPDATE session_runs r
           SET status = 'cancelled', error = $3, finished_at = NOW()
          FROM schedules s
         WHERE s.id = $2 AND s.agent_id = $1 AND s.kind = 'action' AND r.id = s.run_id
           AND r.status = 'queued' AND r.kind = 'action'
        RETURNING r.session_id)
    UPDATE agent_sessions SET status = 'archived', updated_at = NOW()
     WHERE id IN (SELECT session_id FROM cancelled))sql";

constexpr std::string_view kOwnerSchedules = R"sql(
    SELECT s.id, s.agent_id, s.name, s.prompt, s.cron_expression, s.run_at, s.next_run_at, s.enabled, s.kind,
           s.task_id, s.expires_at, s.action, s.on_event, s.fired, s.outcome, s.run_id,
           p.name AS agent_name, p.slug AS agent_slug
      FROM schedules s JOIN agent_profiles p ON p.id = s.agent_id
     WHERE p.owner_user_id = $1 AND (s.expires_at IS NULL OR s.expires_at > NOW())
     ORDER BY p.name, s.created_at)sql";

constexpr std::string_view kCreateFollowUp = R"sql(
    INSERT INTO schedules (user_id, agent_id, name, prompt, cron_expression, kind, task_id, expires_at)
    VALUES ($1, $2, $3, $4, $5, 'routine', $6, NOW() + make_interval(hours => $7::int))
    RETURNING id, agent_id, name, prompt, cron_expression, run_at, next_run_at, enabled, kind, task_id,
              expires_at)sql";

constexpr std::string_view kDelete = "DELETE FROM schedules WHERE id = $2 AND agent_id = $1";

}  // namespace

AgentSchedule AgentSchedule::from_row(const core::db::Row& row) {
    return AgentSchedule{
        .id = row.get<Uuid>("id"),
        .agent_id = row.get_opt<Uuid>("agent_id"),
        .name = row.get<std::string>("name"),
        .prompt = row.get<std::string>("prompt"),
        .cron_expression = row.get_opt<std::string>("cron_expression"),
        .run_at = row.get_opt<Timestamp>("run_at"),
        .next_run_at = row.get_opt<Timestamp>("next_run_at"),
        .enabled = row.get<bool>("enabled"),
        .kind = row.get<std::string>("kind"),
        .task_id = row.get_if_selected<Uuid>("task_id"),
        .expires_at = row.get_if_selected<Timestamp>("expires_at"),
        .action = row.get_if_selected<nlohmann::json>("action"),
        .on_event = row.get_if_selected<std::string>("on_event"),
        .fired = row.get_if_selected<nlohmann::json>("fired"),
        .outcome = row.get_if_selected<nlohmann::json>("outcome"),
        .run_id = row.get_if_selected<Uuid>("run_id"),
    };
}

void AgentSchedule::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("agent_id", agent_id)
        .field("name", name)
        .field("prompt", prompt)
        .field("cron_expression", cron_expression)
        .field("run_at", run_at)
        .field("next_run_at", next_run_at)
        .field("enabled", enabled)
        .field("kind", kind)
        .field("task_id", task_id)
        .field("expires_at", expires_at)
        .field_if_some("action", action)
        .field_if_some("on_event", on_event)
        .field_if_some("fired", fired)
        .field_if_some("outcome", outcome)
        .field_if_some("run_id", run_id);
}

Result<std::vector<AgentSchedule>> list_agent_schedules_in(core::db::Session& s, const Uuid& agent) {
    std::vector<AgentSchedule> out;
    for (auto row : NUBO_TRY(s.query(kAgentSchedules, agent))) out.push_back(AgentSchedule::from_row(row));
    return out;
}

Result<std::optional<AgentSchedule>> get_schedule_in(core::db::Session& s, const Uuid& id) {
    auto row = NUBO_TRY(s.query_opt(kGetSchedule, id));
    if (!row) return std::nullopt;
    return AgentSchedule::from_row(*row);
}

Result<AgentSchedule> create_agent_schedule_in(core::db::Session& s, const Uuid& user, const Uuid& agent,
                                               const std::string& name, const std::string& prompt,
                                               const std::optional<std::string>& cron_expression,
                                               const std::optional<Timestamp>& run_at, const std::string& kind) {
    return AgentSchedule::from_row(NUBO_TRY(s.query_one(kCreate, user, agent, name, prompt, cron_expression, run_at, kind)));
}

Result<bool> update_agent_schedule_in(core::db::Session& s, const Uuid& agent, const Uuid& schedule,
                                      const std::optional<std::string>& prompt,
                                      const std::optional<std::string>& cron_expression) {
    return NUBO_TRY(s.exec(kUpdate, agent, schedule, prompt, cron_expression)) > 0;
}

Result<bool> set_agent_schedule_enabled_in(core::db::Session& s, const Uuid& agent, const Uuid& schedule,
                                           bool enabled) {
    return NUBO_TRY(s.exec(kSetEnabled, agent, schedule, enabled)) > 0;
}

Result<bool> delete_agent_schedule_in(core::db::Session& s, const Uuid& agent, const Uuid& schedule) {
    NUBO_TRY(s.exec(kWithdrawAction, agent, schedule, std::string(kActionDeleted)));
    return NUBO_TRY(s.exec(kDelete, agent, schedule)) > 0;
}

Result<std::vector<OwnedSchedule>> owner_schedules_in(core::db::Session& s, const Uuid& user) {
    std::vector<OwnedSchedule> out;
    for (const auto& row : NUBO_TRY(s.query(kOwnerSchedules, user)))
        out.push_back({AgentSchedule::from_row(row), row.get<std::string>("agent_name"),
                       row.get<std::string>("agent_slug")});
    return out;
}

Result<AgentSchedule> create_follow_up_schedule_in(core::db::Session& s, const Uuid& user, const Uuid& agent,
                                                   const std::string& name, const std::string& prompt,
                                                   const std::string& cron_expression,
                                                   const std::optional<Uuid>& quest,
                                                   const std::optional<std::int64_t>& hours) {
    auto length = std::clamp<std::int64_t>(hours.value_or(kFollowUpHours), 1, kMostFollowUpHours);
    auto cron = std::string(core::text::trim(cron_expression));
    return AgentSchedule::from_row(
        NUBO_TRY(s.query_one(kCreateFollowUp, user, agent, name, prompt, cron, quest, length)));
}

}  // namespace nubo::schedules
