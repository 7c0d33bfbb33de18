#include "shared/src/runners/claims.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/time.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/runners/serving_sql.hpp"
#include "shared/src/runners/tokens.hpp"

#include <fmt/format.h>

namespace nubo::runners {

using core::db::Session;

namespace {

std::string reserve_sql() {
    return serving(fmt::format(
        "UPDATE agent_profiles SET inbox_claimed_by = $2, inbox_claimed_at = NOW() "
        "WHERE id = (SELECT a.id FROM agent_profiles a JOIN world_runners w ON w.id = a.runner_id "
        "JOIN users u ON u.id = w.owner_user_id "
        "WHERE w.id = $1 AND {} AND {} "
        "ORDER BY {} DESC, (SELECT MIN(p.id) FROM agent_inbox p WHERE p.agent_id = a.id AND p.status = 'pending') "
        "LIMIT 1 FOR UPDATE SKIP LOCKED) "
        "RETURNING id",
        takes_work_sql("u"), claimable_inbox_sql(), inbox::urgent_inbox_sql("a")));
}

constexpr std::string_view kRelease =
    "UPDATE agent_profiles SET inbox_claimed_by = NULL, inbox_claimed_at = NULL "
    "WHERE id = $1 AND inbox_claimed_by = $2";

std::string lock_runner_sql() {
    return fmt::format(
        "SELECT w.id FROM world_runners w JOIN users wu ON wu.id = w.owner_user_id "
        "WHERE w.id = $1 AND {} FOR UPDATE OF w",
        takes_work_sql("wu"));
}

std::string pick_run_sql() {
    return serving(fmt::format(
        "SELECT q.id FROM session_runs q JOIN agent_sessions s ON s.id = q.session_id "
        "JOIN agent_profiles a ON a.id = q.agent_id JOIN users u ON u.id = a.owner_user_id "
        "JOIN world_runners w ON w.id = $1 "
        "WHERE {} AND (cardinality($2::text[]) = 0 OR q.kind = ANY($2::text[])) "
        "ORDER BY __URGENT__ DESC, __QUEUE_PLACE__ "
        "LIMIT 1 FOR UPDATE OF q, s SKIP LOCKED",
        claimable_run_sql()));
}

constexpr std::string_view kDropEndedLeases =
    "DELETE FROM runner_leases WHERE run_id = $1 AND status IN ('completed', 'failed', 'cancelled', 'expired')";

constexpr std::string_view kInsertLease =
    "INSERT INTO runner_leases (id, run_id, runner_id, mcp_token_hash, expires_at) VALUES ($1, $2, $3, $4, $5)";

constexpr std::string_view kStartRun =
    "UPDATE session_runs SET status = 'running', claimed_by = $2, started_at = NOW(), heartbeat_at = NOW(), "
    "lease_id = $3, lease_expires_at = $4, waiting_for = NULL WHERE id = $1";

constexpr std::string_view kClaimedRun =
    "SELECT l.id AS lease_id, r.id AS run_id, r.session_id, r.agent_id, r.runner_id, r.task_id, r.kind, r.prompt, "
    "r.timeout_secs, r.fork_from, s.backend, s.model, s.cli_session_id, s.role, t.repo AS task_repo, "
    "t.target_branch AS task_base_branch, a.name AS agent_name, a.slug AS agent_slug, "
    "a.persona AS agent_persona, a.system_prompt_addendum AS agent_addendum, a.owner_user_id "
    "FROM runner_leases l JOIN session_runs r ON r.id = l.run_id JOIN agent_sessions s ON s.id = r.session_id "
    "JOIN agent_profiles a ON a.id = r.agent_id LEFT JOIN agent_tasks t ON t.id = r.task_id "
    "WHERE l.id = $1";

constexpr std::string_view kFailLease =
    "UPDATE runner_leases SET status = 'failed', finished_at = NOW() "
    "WHERE id = $1 AND runner_id = $2 AND status = 'active' RETURNING run_id";

constexpr std::string_view kFailRun =
    "UPDATE session_runs SET status = 'failed', error = $2, finished_at = NOW() WHERE id = $1 AND status = 'running'";

constexpr std::string_view kPutItemsBack =
    "UPDATE agent_inbox i SET status = CASE WHEN i.attempts >= 3 THEN 'failed' ELSE 'pending' END, error = $2 "
    "FROM runner_run_inbox l WHERE l.run_id = $1 AND l.inbox_id = i.id";

std::string shell_sql() {
    return fmt::format(
        "UPDATE shell_runs SET status = 'running', started_at = NOW(), heartbeat_at = NOW() "
        "WHERE id = (SELECT sh.id FROM shell_runs sh JOIN world_runners w ON w.id = sh.runner_id "
        "JOIN users wu ON wu.id = w.owner_user_id "
        "WHERE w.id = $1 AND {} AND {} ORDER BY sh.created_at LIMIT 1 FOR UPDATE OF sh SKIP LOCKED) "
        "RETURNING id, agent_id, command",
        takes_work_sql("wu"), claimable_shell_sql());
}

std::string terminal_sql() {
    return fmt::format(
        "UPDATE terminal_sessions SET status = 'open', last_activity_at = NOW() "
        "WHERE id = (SELECT t.id FROM terminal_sessions t JOIN world_runners w ON w.id = t.runner_id "
        "JOIN users wu ON wu.id = w.owner_user_id "
        "WHERE w.id = $1 AND {} AND {} ORDER BY t.created_at LIMIT 1 FOR UPDATE OF t SKIP LOCKED) "
        "RETURNING id, cols, rows, kind, agent_id, task_id",
        takes_work_sql("wu"), claimable_terminal_sql("$3", "$2"));
}

std::string has_work_sql() {
    return serving(fmt::format(
        "SELECT EXISTS ("
        "SELECT 1 FROM session_runs q JOIN agent_sessions s ON s.id = q.session_id "
        "JOIN agent_profiles a ON a.id = q.agent_id JOIN users u ON u.id = a.owner_user_id "
        "JOIN world_runners w ON w.id = q.runner_id JOIN users wu ON wu.id = w.owner_user_id "
        "WHERE w.id = $1 AND {0} AND {1} "
        "UNION ALL SELECT 1 FROM agent_profiles a JOIN world_runners w ON w.id = a.runner_id "
        "JOIN users wu ON wu.id = w.owner_user_id WHERE w.id = $1 AND {0} AND {2} "
        "UNION ALL SELECT 1 FROM shell_runs sh JOIN world_runners w ON w.id = sh.runner_id "
        "JOIN users wu ON wu.id = w.owner_user_id WHERE w.id = $1 AND {0} AND {3} "
        "UNION ALL SELECT 1 FROM terminal_sessions t JOIN world_runners w ON w.id = t.runner_id "
        "JOIN users wu ON wu.id = w.owner_user_id WHERE w.id = $1 AND {0} AND {4})",
        takes_work_sql("wu"), claimable_run_sql(), claimable_inbox_sql(), claimable_shell_sql(),
        claimable_terminal_sql("true", "true")));
}

}  // namespace

std::string claimer(const Uuid& runner_id) { return "runner:" + core::to_string(runner_id); }

Result<std::optional<Uuid>> claim_inbox_agent_in(Session& s, const Uuid& runner_id) {
    static const std::string sql = reserve_sql();
    auto row = NUBO_TRY(s.query_opt(sql, runner_id, claimer(runner_id)));
    if (!row) return std::optional<Uuid>{};
    return std::optional<Uuid>(row->get<Uuid>("id"));
}

Result<void> release_inbox_agent_in(Session& s, const Uuid& agent_id, const Uuid& runner_id) {
    NUBO_TRY(s.exec(kRelease, agent_id, claimer(runner_id)));
    return {};
}

Result<std::optional<ClaimedRun>> claim_kinds_in(Session& s, const Uuid& runner_id,
                                                 const std::vector<std::string>& kinds, std::string_view token) {
    static const std::string lock_runner = lock_runner_sql();
    static const std::string pick_run = pick_run_sql();
    const Uuid lease_id = core::new_uuid();
    const auto expires = core::now() + std::chrono::seconds(kLeaseSecs);

    if (!NUBO_TRY(s.query_opt(lock_runner, runner_id))) return std::optional<ClaimedRun>{};
    auto picked = NUBO_TRY(s.query_opt(pick_run, runner_id, kinds));
    if (!picked) return std::optional<ClaimedRun>{};
    const auto run_id = picked->get<Uuid>("id");
    NUBO_TRY(s.exec(kDropEndedLeases, run_id));
    NUBO_TRY(s.exec(kInsertLease, lease_id, run_id, runner_id, token_hash(token), expires));
    NUBO_TRY(s.exec(kStartRun, run_id, claimer(runner_id), lease_id, expires));
    auto row = NUBO_TRY(s.query_opt(kClaimedRun, lease_id));
    if (!row) return std::unexpected(Error("claimed run disappeared"));
    return std::optional<ClaimedRun>(ClaimedRun::from_row(*row));
}

Result<std::optional<Uuid>> fail_claim_in(Session& s, const Uuid& lease_id, const Uuid& runner_id,
                                          const std::string& error) {
    auto row = NUBO_TRY(s.query_opt(kFailLease, lease_id, runner_id));
    if (!row) return std::optional<Uuid>{};
    const auto run_id = row->get<Uuid>("run_id");
    NUBO_TRY(s.exec(kFailRun, run_id, error));
    NUBO_TRY(s.exec(kPutItemsBack, run_id, error));
    return std::optional<Uuid>(run_id);
}

Result<std::optional<shell::ShellJob>> claim_shell_in(Session& s, const Uuid& runner_id) {
    static const std::string sql = shell_sql();
    auto row = NUBO_TRY(s.query_opt(sql, runner_id));
    if (!row) return std::optional<shell::ShellJob>{};
    return std::optional<shell::ShellJob>(
        shell::ShellJob::of(row->get<Uuid>("id"), row->get<Uuid>("agent_id"), row->get<std::string>("command")));
}

Result<std::optional<terminal::TerminalJob>> claim_terminal_in(Session& s, const Uuid& runner_id, bool terminal,
                                                               bool views) {
    static const std::string sql = terminal_sql();
    auto row = NUBO_TRY(s.query_opt(sql, runner_id, terminal, views));
    if (!row) return std::optional<terminal::TerminalJob>{};
    return std::optional<terminal::TerminalJob>(terminal::TerminalJob{
        .id = row->get<Uuid>("id"),
        .cols = row->get<std::int32_t>("cols"),
        .rows = row->get<std::int32_t>("rows"),
        .kind = row->get<std::string>("kind"),
        .agent_id = row->get_opt<Uuid>("agent_id"),
        .task_id = row->get_opt<Uuid>("task_id"),
    });
}

Result<bool> has_work_in(Session& s, const Uuid& runner_id) {
    static const std::string sql = has_work_sql();
    return s.query_scalar<bool>(sql, runner_id);
}

}  // namespace nubo::runners
