#include "shared/src/runs/session_refs.hpp"

#include "core/db/session.hpp"

#include <string>

namespace nubo::runs {

namespace {

constexpr std::string_view kQuestsByPrefix = R"sql(
    SELECT t.id FROM agent_tasks t
     WHERE starts_with(t.id::text, $3)
       AND (t.assigned_agent_id = $1
            OR ($2::uuid IS NOT NULL AND EXISTS (SELECT 1 FROM agent_profiles p
                                                  WHERE p.id = t.assigned_agent_id AND p.owner_user_id = $2)))
     ORDER BY t.updated_at DESC
     LIMIT $4)sql";

constexpr std::string_view kOpenTaskSession = R"sql(
    SELECT s.* FROM agent_sessions s
     WHERE s.task_id = $1 AND s.role = 'task' AND s.status <> 'archived'
       AND COALESCE(s.attempt_state, '') <> 'lost'
     ORDER BY (s.attempt_state IS NOT DISTINCT FROM 'won') DESC, s.updated_at DESC
     LIMIT 1)sql";

constexpr std::string_view kQuestSessions = "SELECT * FROM agent_sessions WHERE task_id = $1 ORDER BY created_at";

}  // namespace

Result<std::vector<Uuid>> quests_by_prefix_in(core::db::Session& s, const std::optional<Uuid>& agent,
                                              const std::optional<Uuid>& owner, std::string_view prefix,
                                              std::int64_t limit) {
    std::vector<Uuid> out;
    for (const auto& row : NUBO_TRY(s.query(kQuestsByPrefix, agent, owner, std::string(prefix), limit)))
        out.push_back(row.get<Uuid>(0));
    return out;
}

Result<std::optional<AgentSession>> open_task_session_in(core::db::Session& s, const Uuid& quest) {
    auto row = NUBO_TRY(s.query_opt(kOpenTaskSession, quest));
    if (!row) return std::optional<AgentSession>{};
    return AgentSession::from_row(*row);
}

Result<std::vector<AgentSession>> quest_sessions_in(core::db::Session& s, const Uuid& quest) {
    std::vector<AgentSession> out;
    for (const auto& row : NUBO_TRY(s.query(kQuestSessions, quest))) out.push_back(AgentSession::from_row(row));
    return out;
}

}  // namespace nubo::runs
