#include "shared/src/roster/agent_status.hpp"

#include "core/db/session.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/orgs/locks.hpp"
#include "shared/src/events/emit.hpp"

namespace nubo::roster {

namespace {

using core::db::Session;

constexpr std::string_view kSetStatus = R"sql(
    UPDATE agent_profiles SET status = $2, status_detail = $3, updated_at = NOW()
     WHERE id = $1 AND (status IS DISTINCT FROM $2 OR status_detail IS DISTINCT FROM $3))sql";

constexpr std::string_view kSetPaused = R"sql(
    UPDATE agent_profiles SET paused_reason = $2, updated_at = NOW()
     WHERE id = $1 AND paused_reason IS DISTINCT FROM $2)sql";

constexpr std::string_view kWakeAgent = "SELECT pg_notify($1, $2), pg_notify($3, $2)";

constexpr std::string_view kOrgOf = "SELECT org_id FROM agent_profiles WHERE id = $1";
constexpr std::string_view kMarkQuestsChanged =
    "SELECT world_quest_changed(id, 'details') FROM agent_tasks WHERE assigned_agent_id = $1 AND org_id = $2";
// Channel membership names members by kind and id, so no foreign key removes it.
constexpr std::string_view kLeaveChannels = "DELETE FROM channel_members WHERE member_kind = 'agent' AND member_id = $1";
constexpr std::string_view kDelete = "DELETE FROM agent_profiles WHERE id = $1";

constexpr std::string_view kSetExpertise =
    "UPDATE agent_profiles SET tags = $2, expertise = COALESCE($3, expertise), updated_at = NOW() WHERE id = $1";

}  // namespace

Result<void> set_agent_status_in(Session& s, const Uuid& agent, std::string_view status,
                                 const std::optional<std::string>& detail) {
    if (NUBO_TRY(s.exec(kSetStatus, agent, status, detail)) == 0) return {};
    auto event = events::NewEvent::make("agent.status");
    event.agent_id = agent;
    event.payload = {{"status", status}, {"detail", detail ? events::Json(*detail) : events::Json(nullptr)}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Result<bool> set_paused_in(Session& s, const Uuid& agent, const std::optional<std::string>& reason) {
    if (NUBO_TRY(s.exec(kSetPaused, agent, reason)) == 0) return false;
    if (!reason) NUBO_TRY(s.exec(kWakeAgent, "agent_inbox", core::to_string(agent), "session_runs"));
    return true;
}

Result<std::uint64_t> delete_agent_in(Session& s, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_opt(kOrgOf, agent));
    if (!row) return std::uint64_t{0};
    auto org = row->get<Uuid>("org_id");
    NUBO_TRY(orgs::lock_org_parent_in(s, org));
    NUBO_TRY(s.exec(kMarkQuestsChanged, agent, org));
    NUBO_TRY(s.exec(kLeaveChannels, agent));
    return s.exec(kDelete, agent);
}

Result<void> set_expertise_in(Session& s, const Uuid& agent, const std::vector<std::string>& tags,
                              const std::optional<std::string>& expertise) {
    NUBO_TRY(s.exec(kSetExpertise, agent, tags, expertise));
    return {};
}

}  // namespace nubo::roster
