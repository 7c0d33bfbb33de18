#include "shared/src/schedules/schedules.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"

namespace nubo::schedules {

namespace {

constexpr std::string_view kAgentSchedules = R"sql(
    SELECT id, agent_id, name, prompt, cron_expression, run_at, next_run_at, enabled, kind, task_id, expires_at,
           action, on_event, fired, outcome, run_id
      FROM schedules
     WHERE agent_id = $1 AND (expires_at IS NULL OR expires_at > NOW())
     ORDER BY created_at)sql";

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

}  // namespace nubo::schedules
