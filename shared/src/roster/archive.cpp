#include "shared/src/roster/archive.hpp"

#include "core/db/session.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"

#include <array>

namespace nubo::roster {

namespace {

using core::db::Session;

constexpr std::int64_t kMostDeleteDays = 3650;

constexpr std::array<std::string_view, 3> kHeldPrefixes = {"Organization ", "Owner left", "Owner account disabled"};

constexpr std::string_view kArchive = R"sql(
    UPDATE agent_profiles
       SET archived_at = COALESCE(archived_at, NOW()),
           archive_delete_at = CASE WHEN $2::INT IS NULL THEN NULL ELSE NOW() + make_interval(days => $2) END,
           paused_reason = CASE WHEN (paused_reason LIKE 'Organization %' OR paused_reason LIKE 'Owner left%'
                                      OR paused_reason LIKE 'Owner account disabled%')
                                THEN paused_reason ELSE 'Archived' END,
           budget_paused_on = NULL, updated_at = NOW()
     WHERE id = $1
    RETURNING archive_delete_at)sql";

constexpr std::string_view kUnarchive = R"sql(
    UPDATE agent_profiles
       SET archived_at = NULL, archive_delete_at = NULL,
           paused_reason = CASE WHEN paused_reason = 'Archived' THEN NULL ELSE paused_reason END, updated_at = NOW()
     WHERE id = $1 AND archived_at IS NOT NULL)sql";

constexpr std::string_view kReleaseBudgetPauses = R"sql(
    UPDATE agent_profiles SET paused_reason = NULL, budget_paused_on = NULL, updated_at = NOW()
     WHERE budget_paused_on IS NOT NULL AND ($1::uuid IS NULL OR id = $1)
       AND starts_with(COALESCE(paused_reason, ''), 'Daily budget of')
       AND (budget_paused_on < (NOW() AT TIME ZONE 'UTC')::date OR world_agent_over_budget(id) IS NULL)
    RETURNING id)sql";

// Notifications leave at commit, so whatever they wake sees the change.
constexpr std::string_view kWakeAgent = "SELECT pg_notify($1, $2), pg_notify($3, $2)";

Result<void> wake(Session& s, const Uuid& agent) {
    NUBO_TRY(s.exec(kWakeAgent, "agent_inbox", core::to_string(agent), "session_runs"));
    return {};
}

}  // namespace

bool held_by_organisation(std::string_view reason) {
    for (auto prefix : kHeldPrefixes)
        if (reason.starts_with(prefix)) return true;
    return false;
}

bool locked_pause(std::string_view reason) { return reason.starts_with(kArchivedReason) || held_by_organisation(reason); }

bool delete_days_valid(std::int64_t days) { return days >= 1 && days <= kMostDeleteDays; }

Result<std::optional<Timestamp>> archive_agent_in(Session& s, const Uuid& agent, std::optional<std::int32_t> days) {
    auto row = NUBO_TRY(s.query_opt(kArchive, agent, days));
    if (!row) return std::optional<Timestamp>{};
    return row->get_opt<Timestamp>("archive_delete_at");
}

Result<bool> unarchive_agent_in(Session& s, const Uuid& agent) {
    if (NUBO_TRY(s.exec(kUnarchive, agent)) == 0) return false;
    NUBO_TRY(wake(s, agent));
    return true;
}

Result<std::vector<Uuid>> release_budget_pauses_in(Session& s, const std::optional<Uuid>& agent) {
    std::vector<Uuid> released;
    for (auto row : NUBO_TRY(s.query(kReleaseBudgetPauses, agent))) released.push_back(row.get<Uuid>("id"));
    for (const auto& id : released) {
        NUBO_TRY(wake(s, id));
        auto event = events::NewEvent::make("agent.resumed");
        event.agent_id = id;
        event.payload = {{"reason", "daily budget reset"}};
        NUBO_TRY(events::emit_in(s, event, std::nullopt));
    }
    return released;
}

}  // namespace nubo::roster
