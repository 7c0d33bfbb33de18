#include "shared/src/agents/agents.hpp"

#include "core/db/row.hpp"
#include "core/json/writer.hpp"

#include <algorithm>

namespace nubo::agents {

// The computed columns come last. A job's waiting reason shows only while its device still
// answers: a queued run whose device has been silent for 75 seconds waits for the device, not for
// what waiting_for says. Job times are written in UTC whatever the connection's time zone. A job's
// quest and session (every run has one) are looked up by key, so the read stays an index lookup
// per open run however many sessions and quests there are. The jobs are built as json, not jsonb:
// the text is parsed on our side anyway, and building jsonb cost the agent list a third more.
constexpr std::string_view kAgentColumns = R"sql(
    id, slug, name, avatar_emoji, cli, model, system_prompt_addendum, persona, role, look, gear, status,
    status_detail, owner_user_id, visibility, paused_reason, archived_at, archive_delete_at, tags, expertise,
    created_at, revoked_powers, approval_mode, reviewer, daily_budget_usd, daily_token_budget,
    agent_profiles.org_id, agent_profiles.quest_context, agent_profiles.asking, agent_profiles.crew_variants,
    (EXISTS (SELECT 1 FROM users u WHERE u.main_agent_id = agent_profiles.id)
     OR EXISTS (SELECT 1 FROM org_members om WHERE om.main_agent_id = agent_profiles.id)) AS is_main,
    agent_profiles.runner_id,
    (SELECT r.name FROM world_runners r WHERE r.id = agent_profiles.runner_id) AS runner_name,
    COALESCE((SELECT json_agg(json_build_object(
                  'run_id', jr.id, 'session_id', jr.session_id, 'task_id', jr.task_id, 'kind', jr.kind,
                  'status', jr.status,
                  'title', COALESCE((SELECT jt.title FROM agent_tasks jt WHERE jt.id = jr.task_id),
                                    (SELECT js.title FROM agent_sessions js WHERE js.id = jr.session_id)),
                  'activity', jr.activity,
                  'waiting', CASE WHEN jr.status = 'queued'
                                   AND (jr.runner_id IS NULL
                                        OR EXISTS (SELECT 1 FROM world_runners wr WHERE wr.id = jr.runner_id
                                                      AND wr.last_seen_at > NOW() - INTERVAL '75 seconds'))
                                  THEN jr.waiting_for END,
                  'started_at', to_char(COALESCE(jr.started_at, jr.created_at) AT TIME ZONE 'UTC',
                                        'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'))
                  ORDER BY jr.created_at)
                FROM session_runs jr
               WHERE jr.agent_id = agent_profiles.id
                 AND jr.kind IN ('task', 'review', 'followup', 'publish')
                 AND jr.status IN ('queued', 'running')),
             '[]'::json) AS jobs
)sql";

std::string select_agents_sql(std::string_view rest) {
    std::string sql = "SELECT ";
    sql += kAgentColumns;
    sql += " FROM agent_profiles ";
    sql += rest;
    return sql;
}

WorldAgent WorldAgent::from_row(const core::db::Row& row) {
    return WorldAgent{
        .id = row.get<Uuid>("id"),
        .slug = row.get<std::string>("slug"),
        .name = row.get<std::string>("name"),
        .avatar_emoji = row.get<std::string>("avatar_emoji"),
        .cli = row.get<std::string>("cli"),
        .model = row.get<std::string>("model"),
        .system_prompt_addendum = row.get_opt<std::string>("system_prompt_addendum"),
        .persona = row.get_opt<std::string>("persona"),
        .role = row.get<std::string>("role"),
        .look = row.get<nlohmann::json>("look"),
        .gear = row.get<nlohmann::json>("gear"),
        .status = row.get<std::string>("status"),
        .status_detail = row.get_opt<std::string>("status_detail"),
        .owner_user_id = row.get_opt<Uuid>("owner_user_id"),
        .visibility = row.get<std::string>("visibility"),
        .paused_reason = row.get_opt<std::string>("paused_reason"),
        .archived_at = row.get_opt<Timestamp>("archived_at"),
        .archive_delete_at = row.get_opt<Timestamp>("archive_delete_at"),
        .tags = row.get<std::vector<std::string>>("tags"),
        .expertise = row.get_opt<std::string>("expertise"),
        .runner_id = row.get_opt<Uuid>("runner_id"),
        .runner_name = row.get_opt<std::string>("runner_name"),
        .created_at = row.get<Timestamp>("created_at"),
        .revoked_powers = row.get<std::vector<std::string>>("revoked_powers"),
        .approval_mode = row.get<std::string>("approval_mode"),
        .reviewer = row.get_opt<nlohmann::json>("reviewer"),
        .daily_budget_usd = row.get_opt<double>("daily_budget_usd"),
        .daily_token_budget = row.get_opt<std::int64_t>("daily_token_budget"),
        .org_id = row.get_opt<Uuid>("org_id"),
        .quest_context = row.get<std::string>("quest_context"),
        .asking = row.get<std::string>("asking"),
        .crew_variants = row.get<nlohmann::json>("crew_variants"),
        .is_main = row.get<bool>("is_main"),
        .jobs = row.get<nlohmann::json>("jobs"),
    };
}

bool WorldAgent::has_power(std::string_view power) const {
    return std::ranges::find(revoked_powers, power) == revoked_powers.end();
}

void WorldAgent::write_json(core::json::ObjectWriter& out) const {
    out.field("id", id)
        .field("slug", slug)
        .field("name", name)
        .field("avatar_emoji", avatar_emoji)
        .field("cli", cli)
        .field("model", model)
        .field("system_prompt_addendum", system_prompt_addendum)
        .field("persona", persona)
        .field("role", role)
        .field("look", look)
        .field("gear", gear)
        .field("status", status)
        .field("status_detail", status_detail)
        .field("owner_user_id", owner_user_id)
        .field("visibility", visibility)
        .field("paused_reason", paused_reason)
        .field("archived_at", archived_at)
        .field("archive_delete_at", archive_delete_at)
        .field("tags", tags)
        .field("expertise", expertise)
        .field("runner_id", runner_id)
        .field("runner_name", runner_name)
        .field("created_at", created_at)
        .field("revoked_powers", revoked_powers)
        .field("approval_mode", approval_mode)
        .field("reviewer", reviewer)
        .field("daily_budget_usd", daily_budget_usd)
        .field("daily_token_budget", daily_token_budget)
        .field("org_id", org_id)
        .field("quest_context", quest_context)
        .field("asking", asking)
        .field("crew_variants", crew_variants)
        .field("is_main", is_main)
        .field("jobs", jobs);
}

}  // namespace nubo::agents
