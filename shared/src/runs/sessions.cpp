#include "shared/src/runs/sessions.hpp"

#include "core/db/like.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/quests/reviewer_choice.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace nubo::runs {

namespace {

constexpr std::string_view kLockAgent = "SELECT id FROM agent_profiles WHERE id = $1 FOR SHARE";

constexpr std::string_view kInsertSession = R"sql(
    INSERT INTO agent_sessions (id, agent_id, role, backend, model, parent_session_id, task_id, working_dir,
                                usage_baseline, asked_by, title, runner_id, summary)
    VALUES (COALESCE($13, gen_random_uuid()), $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)
    RETURNING *)sql";

constexpr std::string_view kGetSession = "SELECT * FROM agent_sessions WHERE id = $1";

constexpr std::string_view kMainSession =
    "SELECT * FROM agent_sessions WHERE agent_id = $1 AND role = 'main' AND status = 'active'";

constexpr std::string_view kListSessions =
    "SELECT * FROM agent_sessions WHERE agent_id = $1 ORDER BY created_at DESC LIMIT 100";

// $6 names the private conversations, which show only for the agents of $5.
constexpr std::string_view kSessionBriefs = R"sql(
    SELECT s.id, s.agent_id, s.role, s.backend, s.model, s.status, s.task_id,
           t.title AS task_title, COALESCE(s.title, t.title) AS title, s.summary,
           COALESCE((SELECT SUM(r.cost_usd) FROM session_runs r WHERE r.session_id = s.id), 0)::float8 AS cost_usd,
           COALESCE((SELECT SUM(r.input_tokens + r.cached_input_tokens + r.output_tokens)
                       FROM session_runs r WHERE r.session_id = s.id), 0)::int8 AS tokens,
           (SELECT COUNT(*) FROM session_runs r WHERE r.session_id = s.id) AS runs,
           EXISTS (SELECT 1 FROM session_runs r
                    WHERE r.session_id = s.id AND r.status IN ('queued', 'running')) AS running,
           s.created_at, s.updated_at, s.working_dir, t.target_branch AS base_branch,
           s.plan_state, s.attempt, s.attempt_state
      FROM agent_sessions s LEFT JOIN agent_tasks t ON t.id = s.task_id
     WHERE ($1::uuid IS NULL OR s.agent_id = $1)
       AND ($2::uuid IS NULL OR s.id = $2)
       AND ($4::uuid[] IS NULL OR s.agent_id = ANY($4))
       AND ($5::uuid[] IS NULL OR s.agent_id = ANY($5) OR s.role <> ALL($6::text[]))
     ORDER BY s.updated_at DESC
     LIMIT $3)sql";

// The prefix is matched as written: its LIKE characters are escaped by the caller.
constexpr std::string_view kFindSession = R"sql(
    SELECT s.* FROM agent_sessions s
     WHERE ($1::uuid IS NULL OR s.agent_id = $1)
       AND ($2::uuid IS NULL OR EXISTS (SELECT 1 FROM agent_profiles p
                                         WHERE p.id = s.agent_id AND p.owner_user_id = $2))
       AND s.id::text LIKE $3 || '%' ESCAPE '\'
     ORDER BY s.updated_at DESC
     LIMIT 1)sql";

constexpr std::string_view kSetStatus = R"sql(
    UPDATE agent_sessions SET status = $2, summary = COALESCE($3, summary), updated_at = NOW()
     WHERE id = $1 AND (status <> 'archived' OR $2 = 'archived'))sql";

constexpr std::string_view kSetAskedBy = "UPDATE agent_sessions SET asked_by = $2 WHERE id = $1";

constexpr std::string_view kAgentOfSession = "SELECT agent_id FROM agent_sessions WHERE id = $1";

const std::vector<std::string> kPrivateRoles = {"main", "aside", "direct", "quick"};

Result<std::optional<AgentSession>> one_session(Result<std::optional<core::db::Row>> row) {
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) return std::optional<AgentSession>{};
    return AgentSession::from_row(**row);
}

}  // namespace

AgentSession AgentSession::from_row(const core::db::Row& row) {
    AgentSession s;
    s.id = row.get<Uuid>("id");
    s.agent_id = row.get<Uuid>("agent_id");
    s.role = row.get<std::string>("role");
    s.backend = row.get<std::string>("backend");
    s.model = row.get<std::string>("model");
    s.cli_session_id = row.get_opt<std::string>("cli_session_id");
    s.parent_session_id = row.get_opt<Uuid>("parent_session_id");
    s.task_id = row.get_opt<Uuid>("task_id");
    s.working_dir = row.get_opt<std::string>("working_dir");
    s.status = row.get<std::string>("status");
    s.usage_baseline = row.get<nlohmann::json>("usage_baseline");
    s.context_tokens = row.get<std::int64_t>("context_tokens");
    s.review_rounds = row.get<std::int32_t>("review_rounds");
    s.summary = row.get_opt<std::string>("summary");
    s.rules_hash = row.get_opt<std::string>("rules_hash");
    s.asked_by = row.get_opt<nlohmann::json>("asked_by");
    s.context_sent = row.get_if_selected<nlohmann::json>("context_sent");
    s.title = row.get_if_selected<std::string>("title");
    s.rewind = row.get_if_selected<nlohmann::json>("rewind");
    s.review = row.get_if_selected<bool>("review");
    s.reviewer = row.get_if_selected<nlohmann::json>("reviewer");
    s.plan_state = row.get_if_selected<std::string>("plan_state");
    s.attempt = row.get_if_selected<std::int16_t>("attempt");
    s.attempt_state = row.get_if_selected<std::string>("attempt_state");
    s.created_at = row.get<Timestamp>("created_at");
    s.updated_at = row.get<Timestamp>("updated_at");
    return s;
}

void AgentSession::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("agent_id", agent_id)
        .field("role", role)
        .field("backend", backend)
        .field("model", model)
        .field("cli_session_id", cli_session_id)
        .field("parent_session_id", parent_session_id)
        .field("task_id", task_id)
        .field("working_dir", working_dir)
        .field("status", status)
        .field("usage_baseline", usage_baseline)
        .field("context_tokens", context_tokens)
        .field("review_rounds", review_rounds)
        .field("summary", summary)
        .field("rules_hash", rules_hash)
        .field("asked_by", asked_by)
        .field("context_sent", context_sent)
        .field("title", title)
        .field("rewind", rewind)
        .field("review", review)
        .field("reviewer", reviewer)
        .field("plan_state", plan_state)
        .field("attempt", attempt)
        .field("attempt_state", attempt_state)
        .field("created_at", created_at)
        .field("updated_at", updated_at);
}

std::pair<std::string, std::string> AgentSession::review_target(const std::optional<nlohmann::json>& fallback) const {
    std::optional<quests::ReviewerChoice> choice;
    if (reviewer) choice = quests::ReviewerChoice::from_value(*reviewer);
    if (!choice && fallback) choice = quests::ReviewerChoice::from_value(*fallback);
    if (!choice) return {backend, model};
    return {choice->cli.value_or(backend), std::move(choice->model)};
}

SessionBrief SessionBrief::from_row(const core::db::Row& row) {
    SessionBrief b;
    b.id = row.get<Uuid>("id");
    b.agent_id = row.get<Uuid>("agent_id");
    b.role = row.get<std::string>("role");
    b.backend = row.get<std::string>("backend");
    b.model = row.get<std::string>("model");
    b.status = row.get<std::string>("status");
    b.task_id = row.get_opt<Uuid>("task_id");
    b.task_title = row.get_opt<std::string>("task_title");
    b.title = row.get_opt<std::string>("title");
    b.summary = row.get_opt<std::string>("summary");
    b.cost_usd = row.get<double>("cost_usd");
    b.tokens = row.get<std::int64_t>("tokens");
    b.runs = row.get<std::int64_t>("runs");
    b.running = row.get<bool>("running");
    b.created_at = row.get<Timestamp>("created_at");
    b.updated_at = row.get<Timestamp>("updated_at");
    b.working_dir = row.get_if_selected<std::string>("working_dir");
    b.base_branch = row.get_if_selected<std::string>("base_branch");
    b.plan_state = row.get_if_selected<std::string>("plan_state");
    b.attempt = row.get_if_selected<std::int16_t>("attempt");
    b.attempt_state = row.get_if_selected<std::string>("attempt_state");
    return b;
}

void SessionBrief::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("agent_id", agent_id)
        .field("role", role)
        .field("backend", backend)
        .field("model", model)
        .field("status", status)
        .field("task_id", task_id)
        .field("task_title", task_title)
        .field("title", title)
        .field("summary", summary)
        .field("cost_usd", cost_usd)
        .field("tokens", tokens)
        .field("runs", runs)
        .field("running", running)
        .field("created_at", created_at)
        .field("updated_at", updated_at)
        .field("working_dir", working_dir)
        .field("base_branch", base_branch)
        .field("plan_state", plan_state)
        .field("attempt", attempt)
        .field("attempt_state", attempt_state);
}

Result<AgentSession> create_session_in(core::db::Session& s, const NewSession& n) {
    NUBO_TRY(s.query_one(kLockAgent, n.agent_id));
    auto row = NUBO_TRY(s.query_one(kInsertSession, n.agent_id, n.role, n.backend, n.model, n.parent_session_id,
                                    n.task_id, n.working_dir, n.usage_baseline, n.asked_by, n.title, n.runner_id,
                                    n.summary, n.id));
    return AgentSession::from_row(row);
}

Result<std::optional<AgentSession>> get_session_in(core::db::Session& s, const Uuid& session_id) {
    return one_session(s.query_opt(kGetSession, session_id));
}

Result<std::optional<AgentSession>> main_session_in(core::db::Session& s, const Uuid& agent_id) {
    return one_session(s.query_opt(kMainSession, agent_id));
}

Result<std::optional<AgentSession>> share_main_session_in(core::db::Session& s, const Uuid& agent_id) {
    static const std::string sql = std::string(kMainSession) + " FOR SHARE";
    return one_session(s.query_opt(sql, agent_id));
}

Result<std::vector<AgentSession>> list_sessions_in(core::db::Session& s, const Uuid& agent_id) {
    auto rows = NUBO_TRY(s.query(kListSessions, agent_id));
    std::vector<AgentSession> out;
    out.reserve(rows.size());
    for (auto row : rows) out.push_back(AgentSession::from_row(row));
    return out;
}

Result<std::vector<SessionBrief>> session_briefs_in(core::db::Session& s, const std::optional<Uuid>& agent_id,
                                                    const std::optional<Uuid>& session_id, std::int64_t limit) {
    return session_briefs_within_in(s, agent_id, session_id, limit, std::nullopt);
}

Result<std::vector<SessionBrief>> session_briefs_within_in(core::db::Session& s, const std::optional<Uuid>& agent_id,
                                                           const std::optional<Uuid>& session_id, std::int64_t limit,
                                                           const std::optional<BriefScope>& scope) {
    std::optional<std::vector<Uuid>> listed, private_ok;
    if (scope) {
        listed = scope->listed;
        private_ok = scope->private_ok;
    }
    auto rows = NUBO_TRY(s.query(kSessionBriefs, agent_id, session_id, limit, listed, private_ok, kPrivateRoles));
    std::vector<SessionBrief> out;
    out.reserve(rows.size());
    for (auto row : rows) out.push_back(SessionBrief::from_row(row));
    return out;
}

Result<std::optional<AgentSession>> find_session_for_in(core::db::Session& s, const std::optional<Uuid>& agent_id,
                                                        const std::optional<Uuid>& owner, std::string_view prefix) {
    auto pattern = core::db::like_literal(core::text::lower(core::text::trim(prefix)));
    return one_session(s.query_opt(kFindSession, agent_id, owner, pattern));
}

Result<bool> set_session_status_in(core::db::Session& s, const Uuid& session_id, std::string_view status,
                                   const std::optional<std::string>& summary) {
    return NUBO_TRY(s.exec(kSetStatus, session_id, status, summary)) > 0;
}

Result<void> set_session_asked_by_in(core::db::Session& s, const Uuid& session_id, const nlohmann::json& asked_by) {
    NUBO_TRY(s.exec(kSetAskedBy, session_id, asked_by));
    return {};
}

bool is_private_role(std::string_view role) {
    return std::ranges::find(kPrivateRoles, role) != kPrivateRoles.end();
}

std::string review_asked_by_hand_sql(core::db::Alias session) {
    return fmt::format("(COALESCE({}.asked_by->>'manual', '') = 'true')", session.text());
}

Result<std::optional<Uuid>> agent_of_session_in(core::db::Session& s, const Uuid& session_id) {
    auto row = NUBO_TRY(s.query_opt(kAgentOfSession, session_id));
    if (!row) return std::optional<Uuid>{};
    return row->get<Uuid>("agent_id");
}

}  // namespace nubo::runs
