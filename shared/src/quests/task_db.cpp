#include "shared/src/quests/task_db.hpp"

#include "core/db/session.hpp"
#include "core/time.hpp"
#include "shared/src/clarifications/main_requests.hpp"
#include "shared/src/clarifications/settling.hpp"
#include "shared/src/milestones/merge_checks.hpp"
#include "shared/src/quests/quest_closure.hpp"
#include "shared/src/world/store.hpp"

#include <chrono>

namespace nubo::quests {

namespace {

constexpr std::string_view kFindByExternal =
    "SELECT * FROM agent_tasks WHERE external_source = $1 AND external_id = $2 LIMIT 1";
constexpr std::string_view kLocalUser = "SELECT id FROM users WHERE id = $1";
constexpr std::string_view kAnyUser = "SELECT id FROM users LIMIT 1";
constexpr std::string_view kInsertLog =
    "INSERT INTO agent_logs (task_id, phase, message, log_type, metadata) VALUES ($1, $2, $3, $4, $5)";

constexpr std::string_view kCreateTask = R"sql(
    INSERT INTO agent_tasks (user_id, title, description, repo, priority, cli, model, assignee_user_id,
                             assigned_agent_id, external_source, external_id, external_url, planner_agent_id,
                             implementer_agent_id, reviewer_agent_id, kind, output_target, orchestrator, source,
                             position)
    VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20)
    RETURNING *
)sql";

constexpr std::string_view kLockStatus = "SELECT status FROM agent_tasks WHERE id = $1 FOR UPDATE";
constexpr std::string_view kWriteStatus = "UPDATE agent_tasks SET status = $1 WHERE id = $2";

constexpr std::string_view kSetPr = R"sql(
    UPDATE agent_tasks SET
        pr_url = COALESCE(NULLIF(pr_url, ''), $1),
        pr_number = COALESCE(pr_number, $2),
        status = CASE WHEN $4 AND (NULLIF(pr_url, '') IS NULL OR pr_number IS NULL)
                           AND status NOT IN ('done', 'cancelled')
                      THEN 'review' ELSE status END
     WHERE id = $3 AND status <> 'cancelled'
       AND (NULLIF(pr_url, '') IS NULL OR lower(pr_url) = lower($1))
       AND (pr_number IS NULL OR pr_number = $2)
)sql";

std::optional<std::string_view> closure_note(std::string_view status) {
    if (status == "done") return "Quest finished";
    if (status == "failed") return kQuestFailedNote;
    if (status == "cancelled") return "Quest cancelled";
    return std::nullopt;
}

}  // namespace

std::string_view text_of(UpdateTaskError error) {
    switch (error) {
    case UpdateTaskError::InvalidPullRequest: return "invalid pull request";
    case UpdateTaskError::PullRequestConflict: return "pull request conflicts with the quest";
    case UpdateTaskError::InvalidSettings: return "invalid quest settings";
    }
    return "invalid quest settings";
}

Result<std::optional<AgentTask>> find_task_by_external_in(core::db::Session& s, std::string_view source,
                                                          std::string_view id) {
    auto row = NUBO_TRY(s.query_opt(kFindByExternal, source, id));
    if (!row) return std::optional<AgentTask>{};
    return std::optional<AgentTask>(AgentTask::from_row(*row));
}

Result<std::optional<Uuid>> first_user_id_in(core::db::Session& s) {
    if (auto local = NUBO_TRY(s.query_opt(kLocalUser, core::nil_uuid()))) return std::optional<Uuid>(core::nil_uuid());
    auto row = NUBO_TRY(s.query_opt(kAnyUser));
    if (!row) return std::optional<Uuid>{};
    return std::optional<Uuid>(row->get<Uuid>("id"));
}

Result<void> insert_log_in(core::db::Session& s, const Uuid& quest, std::string_view phase, std::string_view message,
                           std::string_view log_type, const std::optional<nlohmann::json>& metadata) {
    NUBO_TRY(s.exec(kInsertLog, quest, phase, message, log_type, metadata));
    return {};
}

Result<AgentTask> create_task_full_in(core::db::Session& s, const NewTask& t) {
    using namespace std::chrono;
    auto position = static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    auto row = NUBO_TRY(s.query_one(kCreateTask, t.user_id, t.title, t.description, t.repo, t.priority, t.cli, t.model,
                                    t.assignee_user_id, t.assigned_agent_id, t.external_source, t.external_id,
                                    t.external_url, t.planner_agent_id, t.implementer_agent_id, t.reviewer_agent_id,
                                    t.kind.value_or("code"), t.output_target.value_or("none"), t.orchestrator,
                                    t.source, position));
    return AgentTask::from_row(row);
}

Result<StatusWrite> update_status_in(core::db::Session& s, const Uuid& id, std::string_view status) {
    StatusWrite out;
    auto row = NUBO_TRY(s.query_opt(kLockStatus, id));
    if (!row) return out;
    auto current = row->get<std::string>("status");
    if (current == "cancelled" || (current == "done" && status != "done")) return out;
    NUBO_TRY(s.exec(kWriteStatus, status, id));
    out.written = true;
    if (current != status)
        if (auto note = closure_note(status)) out.settled_agents = NUBO_TRY(settle_task_closure_in(s, id, *note));
    return out;
}

Result<bool> set_pr_in(core::db::Session& s, const Uuid& quest, std::string_view url, std::int32_t number,
                       bool to_review) {
    auto changed = NUBO_TRY(s.exec(kSetPr, url, number, quest, to_review));
    if (changed == 0) return false;
    NUBO_TRY(milestones::arm_merge_in(s, quest));
    return true;
}

core::Task<Result<std::optional<AgentTask>>> Database::get_task(Uuid id) const {
    auto fn = [&](core::db::Conn& c) { return get_task_in(c, id); };
    co_return co_await pool_.with(fn);
}

core::Task<Result<std::vector<AgentTask>>> Database::list_tasks_for_user(Uuid user) const {
    static constexpr std::string_view kOrder =
        " ORDER BY CASE priority WHEN 'urgent' THEN 0 WHEN 'high' THEN 1 WHEN 'medium' THEN 2 WHEN 'low' THEN 3 END,"
        " created_at";
    static const std::string own =
        "SELECT * FROM agent_tasks WHERE user_id = $1 AND source IS DISTINCT FROM 'chat'" + std::string(kOrder);
    static const std::string everyone =
        "SELECT * FROM agent_tasks WHERE source IS DISTINCT FROM 'chat'" + std::string(kOrder);
    auto fn = [&](core::db::Conn& c) -> Result<std::vector<AgentTask>> {
        auto rows = NUBO_TRY(shared_workspace_ ? c.query(everyone) : c.query(own, user));
        std::vector<AgentTask> out;
        for (const auto& row : rows) out.push_back(AgentTask::from_row(row));
        return out;
    };
    co_return co_await pool_.with(fn);
}

core::Task<Result<std::optional<AgentTask>>> Database::find_task_by_external(std::string source, std::string id) const {
    auto fn = [&](core::db::Conn& c) { return find_task_by_external_in(c, source, id); };
    co_return co_await pool_.with(fn);
}

core::Task<Result<std::optional<Uuid>>> Database::first_user_id() const {
    auto fn = [](core::db::Conn& c) { return first_user_id_in(c); };
    co_return co_await pool_.with(fn);
}

core::Task<Result<void>> Database::insert_log(Uuid quest, std::string phase, std::string message,
                                              std::string log_type, std::optional<nlohmann::json> metadata) const {
    auto fn = [&](core::db::Conn& c) { return insert_log_in(c, quest, phase, message, log_type, metadata); };
    co_return co_await pool_.with(fn);
}

core::Task<Result<AgentTask>> Database::create_task_full(NewTask task) const {
    auto fn = [&](core::db::Conn& c) { return create_task_full_in(c, task); };
    co_return co_await pool_.with(fn);
}

core::Task<Result<bool>> Database::update_status(Uuid id, std::string status) const {
    auto fn = [&](core::db::Tx& tx) { return update_status_in(tx, id, status); };
    auto wrote = co_await pool_.transact(fn);
    if (!wrote) co_return std::unexpected(std::move(wrote).error());
    // The status stands whatever happens here: a failure to clear only leaves an agent "waiting".
    auto agents = std::move(wrote->settled_agents);
    world::WorldStore store(pool_);
    if (!agents.empty()) (void)co_await clarifications::clear_clarification_waiting(store, agents);
    co_return wrote->written;
}

}  // namespace nubo::quests
