#include "shared/src/quests/task_rows.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "shared/src/git_names/tracked_pr.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/reports/report.hpp"

#include <fmt/format.h>

#include <limits>

namespace nubo::quests {

namespace {

constexpr std::string_view kLockTask =
    "SELECT id, title, status, assigned_agent_id, user_id, assignee_user_id FROM agent_tasks WHERE id = $1 FOR UPDATE";

constexpr std::string_view kBriefColumns =
    "id, title, status, repo, pr_url, assigned_agent_id, assignee_user_id, result_content, updated_at";

// $1 person, $2 agent filter, $3 open only, $4 limit, $5 organisation filter.
const std::string& owner_tasks_sql() {
    static const std::string sql = fmt::format(
        "SELECT {0}, {1} AS plan_waiting FROM agent_tasks t"
        " WHERE ($2::uuid IS NULL OR t.assigned_agent_id = $2)"
        "   AND ($5::uuid IS NULL OR t.org_id = $5)"
        "   AND (NOT $3 OR t.status NOT IN ('done', 'cancelled'))"
        "   AND (EXISTS (SELECT 1 FROM agent_profiles a WHERE a.id = t.assigned_agent_id AND a.owner_user_id = $1)"
        "        OR (t.assigned_agent_id IS NULL AND (t.user_id = $1 OR t.assignee_user_id = $1)))"
        " ORDER BY t.updated_at DESC NULLS LAST LIMIT $4",
        kBriefColumns, plan_waiting_sql("t"));
    return sql;
}

// $1 agent filter, $2 open only, $3 limit.
const std::string& agent_tasks_sql() {
    static const std::string sql = fmt::format(
        "SELECT {0}, {1} AS plan_waiting FROM agent_tasks"
        " WHERE ($1::uuid IS NULL OR assigned_agent_id = $1)"
        "   AND (NOT $2 OR status NOT IN ('done', 'cancelled'))"
        " ORDER BY updated_at DESC NULLS LAST LIMIT $3",
        kBriefColumns, plan_waiting_sql("agent_tasks"));
    return sql;
}

constexpr std::string_view kQuestParts =
    "SELECT id, title, status, assigned_agent_id, pr_url FROM agent_tasks WHERE parent_task_id = $1 "
    "ORDER BY created_at, id";

constexpr std::string_view kWorkspaceTask =
    "SELECT COALESCE(parent_task_id, id) FROM agent_tasks WHERE id = $1 AND user_id = $2 AND org_id = $3";

// $1 owner, $2 authoring agent, $3 quest.
constexpr std::string_view kReportOrg = R"sql(
    SELECT COALESCE((SELECT org_id FROM agent_profiles WHERE id = $2),
                    (SELECT org_id FROM agent_tasks WHERE id = $3),
                    world_active_org($1), world_only_org(), world_default_org()))sql";

constexpr std::string_view kQuestForPr = R"sql(
    SELECT id FROM agent_tasks
     WHERE lower(pr_url) = lower($1) AND org_id IS NOT DISTINCT FROM $2
     ORDER BY created_at DESC LIMIT 1)sql";

Result<std::vector<TaskBrief>> briefs(Result<core::db::Rows> rows) {
    if (!rows) return fail(std::move(rows).error());
    std::vector<TaskBrief> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) out.push_back(TaskBrief::from_row(row));
    return out;
}

}  // namespace

TaskRef TaskRef::from_row(const core::db::Row& row) {
    return {
        .id = row.get<Uuid>("id"),
        .title = row.get<std::string>("title"),
        .status = row.get<std::string>("status"),
        .assigned_agent_id = row.get_opt<Uuid>("assigned_agent_id"),
        .user_id = row.get<Uuid>("user_id"),
        .assignee_user_id = row.get_if_selected<Uuid>("assignee_user_id"),
    };
}

TaskBrief TaskBrief::from_row(const core::db::Row& row) {
    TaskBrief b;
    b.id = row.get<Uuid>("id");
    b.title = row.get<std::string>("title");
    b.status = row.get<std::string>("status");
    b.repo = row.get_opt<std::string>("repo");
    b.pr_url = row.get_opt<std::string>("pr_url");
    b.assigned_agent_id = row.get_opt<Uuid>("assigned_agent_id");
    b.assignee_user_id = row.get_opt<Uuid>("assignee_user_id");
    b.result_content = row.get_opt<std::string>("result_content");
    b.updated_at = row.get_opt<Timestamp>("updated_at");
    b.user_id = row.get_if_selected<Uuid>("user_id");
    b.plan_first = row.get_if_selected<bool>("plan_first").value_or(false);
    b.attempts = row.get_if_selected<std::int16_t>("attempts");
    b.plan_waiting = row.get_if_selected<bool>("plan_waiting").value_or(false);
    b.pace = row.get_if_selected<std::string>("pace");
    return b;
}

void TaskBrief::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("title", title)
        .field("status", status)
        .field("repo", repo)
        .field("pr_url", pr_url)
        .field("assigned_agent_id", assigned_agent_id)
        .field("assignee_user_id", assignee_user_id)
        .field("result_content", result_content)
        .field("updated_at", updated_at)
        .field("user_id", user_id)
        .field("plan_first", plan_first)
        .field("attempts", attempts)
        .field("plan_waiting", plan_waiting)
        .field("pace", pace)
        .field("milestones", milestones)
        .field_if_some("decisions", decisions);
}

PartBrief PartBrief::from_row(const core::db::Row& row) {
    return {
        .id = row.get<Uuid>("id"),
        .title = row.get<std::string>("title"),
        .status = row.get<std::string>("status"),
        .assigned_agent_id = row.get_opt<Uuid>("assigned_agent_id"),
        .pr_url = row.get_opt<std::string>("pr_url"),
    };
}

void PartBrief::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id)
        .field("title", title)
        .field("status", status)
        .field("assigned_agent_id", assigned_agent_id)
        .field("pr_url", pr_url);
}

Result<TaskRef> lock_task_in(core::db::Session& s, const Uuid& quest) {
    auto row = NUBO_TRY(s.query_opt(kLockTask, quest));
    if (!row) return fail("task not found");
    return TaskRef::from_row(*row);
}

Result<std::vector<TaskBrief>> owner_tasks_in(core::db::Session& s, const Uuid& person,
                                              const std::optional<Uuid>& agent, bool open_only, std::int64_t limit,
                                              const std::optional<Uuid>& org) {
    return briefs(s.query(owner_tasks_sql(), person, agent, open_only, limit, org));
}

Result<std::vector<TaskBrief>> agent_tasks_in(core::db::Session& s, const std::optional<Uuid>& agent, bool open_only,
                                              std::int64_t limit) {
    return briefs(s.query(agent_tasks_sql(), agent, open_only, limit));
}

Result<std::vector<PartBrief>> quest_parts_in(core::db::Session& s, const Uuid& quest) {
    auto rows = NUBO_TRY(s.query(kQuestParts, quest));
    std::vector<PartBrief> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(PartBrief::from_row(row));
    return out;
}

Result<std::optional<Uuid>> workspace_task_id_in(core::db::Session& s, const Uuid& quest, const Uuid& person,
                                                 const Uuid& org) {
    auto row = NUBO_TRY(s.query_opt(kWorkspaceTask, quest, person, org));
    if (!row) return std::optional<Uuid>{};
    return row->get<std::optional<Uuid>>(0);
}

Result<std::optional<Uuid>> report_org_in(core::db::Session& s, const reports::NewReport& report) {
    auto row = NUBO_TRY(s.query_one(kReportOrg, report.owner_user_id, report.author.agent_id(), report.task_id));
    return row.get<std::optional<Uuid>>(0);
}

Result<std::optional<Uuid>> quest_for_pr_in(core::db::Session& s, const std::optional<Uuid>& org,
                                            std::string_view repo, std::int64_t number) {
    NUBO_TRY(git_names::validate_repo(repo));
    if (number > std::numeric_limits<std::int32_t>::max() || number < std::numeric_limits<std::int32_t>::min())
        return fail("pull request number is too large");
    if (number < 1) return fail("pull request number must be positive");
    auto url = fmt::format("{}/{}/pull/{}", kGithubWeb, repo, number);
    auto row = NUBO_TRY(s.query_opt(kQuestForPr, url, org));
    if (!row) return std::optional<Uuid>{};
    return std::optional<Uuid>(row->get<Uuid>("id"));
}

}  // namespace nubo::quests
