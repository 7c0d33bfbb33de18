#include "shared/src/runners/serving_sql.hpp"

#include "shared/src/cleanup/folders.hpp"
#include "shared/src/inbox/inbox.hpp"

#include "core/text.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace nubo::runners {

namespace {

constexpr std::string_view kAwayTemplate =
    "(l.expires_at <= NOW() AND (w.last_seen_at IS NULL OR w.last_seen_at < l.expires_at) "
    "AND l.expires_at > NOW() - __GRACE__)";
constexpr std::string_view kGrace =
    "make_interval(secs => CASE WHEN w.platform = 'macos' THEN $1::double precision ELSE $2::double precision END)";

}  // namespace

std::string serves_sql(core::db::Alias agent, core::db::Alias runner) {
    return fmt::format("({}.owner_user_id = {}.owner_user_id)", agent.text(), runner.text());
}

std::string own_device_sql(core::db::Alias agent) {
    return fmt::format(
        "EXISTS (SELECT 1 FROM world_runners own WHERE own.owner_user_id = {0}.owner_user_id "
        "AND own.status <> 'revoked' AND COALESCE((own.capabilities->'backends'->>{0}.cli)::boolean, false))",
        agent.text());
}

std::string live_runner_sql(core::db::Alias runner) {
    return fmt::format("{0}.status = 'online' AND {0}.last_seen_at > NOW() - INTERVAL '75 seconds'", runner.text());
}

std::string runner_away() {
    std::string out(kAwayTemplate);
    core::text::replace_all(out, "__GRACE__", kGrace);
    return out;
}

std::string takes_work_sql(core::db::Alias owner) {
    return fmt::format("(w.status IN ('online', 'offline') AND {}.world_role IN ('write', 'admin'))", owner.text());
}

std::string claimable_run_sql() {
    return "(q.status = 'queued' AND q.runner_id = w.id AND s.runner_id = w.id "
           "AND (a.runner_id = w.id OR (q.kind = 'direct' AND s.role = 'direct' AND a.owner_user_id = w.owner_user_id)) "
           "AND (q.kind <> 'quick' OR (a.owner_user_id = w.owner_user_id AND w.capabilities->'quick' = 'true'::jsonb)) "
           "AND (q.kind <> 'action' OR (a.owner_user_id = w.owner_user_id "
           "AND w.capabilities->'pr_actions' = 'true'::jsonb)) "
           "AND __SERVES__ "
           "AND u.world_role IN ('read', 'write', 'admin') AND a.paused_reason IS NULL "
           "AND NOT EXISTS (SELECT 1 FROM session_runs busy WHERE busy.session_id = q.session_id "
           "AND busy.id <> q.id AND busy.status = 'running') "
           "AND NOT EXISTS (SELECT 1 FROM runner_leases held JOIN session_runs hr ON hr.id = held.run_id "
           "WHERE hr.session_id = q.session_id AND held.status IN ('active', 'finishing')) "
           "AND (q.kind <> 'followup' OR s.cli_session_id IS NOT NULL) "
           "AND (q.not_before IS NULL OR q.not_before <= NOW()) "
           "AND __FOLDER_FREE_Q__)";
}

std::string claimable_inbox_sql() {
    return fmt::format(
        "(a.runner_id = w.id AND a.paused_reason IS NULL AND __SERVES__ "
        "AND (a.inbox_claimed_by IS NULL OR a.inbox_claimed_at < NOW() - INTERVAL '2 minutes') "
        "AND EXISTS (SELECT 1 FROM agent_inbox ready WHERE ready.agent_id = a.id AND ready.status = 'pending' "
        "AND (ready.retry_at IS NULL OR ready.retry_at <= NOW())) "
        "AND {} "
        "AND NOT EXISTS (SELECT 1 FROM session_runs mr JOIN agent_sessions ms ON ms.id = mr.session_id "
        "WHERE mr.agent_id = a.id AND ms.role = 'main' AND mr.status IN ('queued', 'running')))",
        inbox::inbox_ready_sql("a"));
}

std::string claimable_shell_sql() {
    return "(sh.status = 'queued' AND sh.runner_id = w.id AND sh.owner_user_id = w.owner_user_id "
           "AND EXISTS (SELECT 1 FROM agent_profiles sa WHERE sa.id = sh.agent_id "
           "AND sa.owner_user_id = w.owner_user_id))";
}

std::string claimable_terminal_sql(std::string_view browser, std::string_view other) {
    return fmt::format(
        "(t.status = 'pending' AND t.closed_at IS NULL AND t.runner_id = w.id "
        "AND t.owner_user_id = w.owner_user_id "
        "AND (t.kind = 'shell' OR w.capabilities->>'browser_view' = 'true') "
        "AND CASE WHEN t.kind = 'browser' THEN ({}) AND EXISTS (SELECT 1 FROM agent_profiles ta "
        "WHERE ta.id = t.agent_id AND ta.owner_user_id = w.owner_user_id) ELSE ({}) END)",
        browser, other);
}

std::string serving(std::string_view sql) {
    const std::array<std::pair<std::string_view, std::string>, 6> fills = {{
        {"__SERVES__", serves_sql("a", "w")},
        {"__HOME__",
         "COALESCE(a.runner_id = l.runner_id OR (r.kind = 'direct' AND r.runner_id = l.runner_id "
         "AND a.owner_user_id = w.owner_user_id), false)"},
        {"__URGENT__", "EXISTS (SELECT 1 FROM agent_tasks ut WHERE ut.id = q.task_id AND ut.pace = 'urgent')"},
        {"__QUEUE_PLACE__", "COALESCE(q.queue_at, q.created_at)"},
        {"__FOLDER_FREE_Q__", cleanup::folder_free_sql("q", "s")},
        {"__FOLDER_FREE_R__", cleanup::folder_free_sql("r", "s")},
    }};
    std::string out(sql);
    for (const auto& [placeholder, condition] : fills) core::text::replace_all(out, placeholder, condition);
    return out;
}

}  // namespace nubo::runners
