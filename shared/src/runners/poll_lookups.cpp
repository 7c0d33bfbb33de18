#include "shared/src/runners/poll_lookups.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"

namespace nubo::runners {

using core::db::Session;

namespace {

constexpr std::string_view kGithubFeed = R"sql(
SELECT EXISTS (
    SELECT 1 FROM world_runners w JOIN users u ON u.id = w.owner_user_id
    WHERE w.id = $1 AND w.platform = 'macos' AND u.github_feed AND u.disabled_at IS NULL
      AND w.id = (SELECT m.id FROM world_runners m
                  WHERE m.owner_user_id = w.owner_user_id AND m.platform = 'macos' AND m.status = 'online'
                    AND m.last_seen_at > NOW() - INTERVAL '75 seconds'
                    AND COALESCE(m.capabilities->'github_feed'->>'available', 'false') = 'true'
                  ORDER BY m.created_at, m.id LIMIT 1))
)sql";

constexpr std::string_view kSwitches = "SELECT screen_access, app_control FROM world_runners WHERE id = $1";

constexpr std::string_view kTakeWorkspaces =
    "UPDATE world_runners SET clean_workspaces_at = NULL WHERE id = $1 AND clean_workspaces_at IS NOT NULL "
    "RETURNING true";
constexpr std::string_view kTakeCaches =
    "UPDATE world_runners SET clean_caches_at = NULL WHERE id = $1 AND clean_caches_at IS NOT NULL RETURNING true";

constexpr std::string_view kClaimPrCheck = R"sql(
WITH due AS (
    SELECT m.id, t.id AS task_id, t.pr_url FROM task_milestones m
    JOIN agent_tasks t ON t.id = m.task_id
    JOIN agent_profiles a ON a.id = t.assigned_agent_id
    JOIN world_runners w ON w.id = $1
    WHERE m.kind = 'merge' AND m.status = 'active' AND t.pr_url IS NOT NULL AND t.status <> 'cancelled'
      AND a.owner_user_id = w.owner_user_id AND a.runner_id = w.id AND a.paused_reason IS NULL
      AND w.status = 'online'
      AND (CASE WHEN jsonb_typeof(m.data->'runner_next_check_at') = 'number'
                THEN (m.data->>'runner_next_check_at')::double precision ELSE 0 END)
          <= EXTRACT(EPOCH FROM NOW())
    ORDER BY (CASE WHEN jsonb_typeof(m.data->'runner_next_check_at') = 'number'
                   THEN (m.data->>'runner_next_check_at')::double precision END) NULLS FIRST
    LIMIT 1 FOR UPDATE OF m SKIP LOCKED
)
UPDATE task_milestones m
SET data = (CASE WHEN jsonb_typeof(m.data) = 'object' THEN m.data ELSE '{}'::jsonb END)
           || jsonb_build_object('runner_next_check_at', EXTRACT(EPOCH FROM NOW()) + $2::double precision,
                                 'runner_pr_claimed_at', EXTRACT(EPOCH FROM NOW()),
                                 'runner_pr_claimed_url', due.pr_url),
    updated_at = NOW()
FROM due WHERE m.id = due.id
RETURNING due.task_id, due.pr_url, NOW() AS observed_at
)sql";

}  // namespace

Result<bool> runs_github_feed_in(Session& s, const Uuid& runner_id) {
    return s.query_scalar<bool>(kGithubFeed, runner_id);
}

Result<DeviceSwitches> device_switches_in(Session& s, const Uuid& runner_id) {
    auto row = NUBO_TRY(s.query_opt(kSwitches, runner_id));
    if (!row) return DeviceSwitches{};
    return DeviceSwitches{row->get<bool>("screen_access"), row->get<bool>("app_control")};
}

Result<bool> take_clean_up_in(Session& s, const Uuid& runner_id, CleanUp which) {
    auto row = NUBO_TRY(s.query_opt(which == CleanUp::workspaces ? kTakeWorkspaces : kTakeCaches, runner_id));
    return row.has_value();
}

Result<std::optional<DueCheck>> claim_pr_check_in(Session& s, const Uuid& runner_id, double period_secs) {
    auto row = NUBO_TRY(s.query_opt(kClaimPrCheck, runner_id, period_secs));
    if (!row) return std::optional<DueCheck>{};
    return std::optional<DueCheck>(DueCheck{row->get<Uuid>("task_id"), row->get<std::string>("pr_url"),
                                            row->get<Timestamp>("observed_at")});
}

}  // namespace nubo::runners
