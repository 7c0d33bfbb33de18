// A person's quests; paths relative to "/api".
#include "api/src/routes/tasks.hpp"

#include "api/src/auth/auth.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/team_access.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/orgs/people.hpp"
#include "shared/src/quests/options.hpp"
#include "shared/src/quests/task_db.hpp"
#include "shared/src/quests/team_parts.hpp"
#include "shared/src/quests/time_limit.hpp"
#include "shared/src/teams/team_store.hpp"

#include <algorithm>

namespace nubo::routes::tasks {

namespace {

using api::ApiResult;
using nubo::quests::AgentTask;

constexpr std::string_view kMergeMilestone = "Get the PR reviewed and merged";
constexpr std::string_view kFixOrg =
    "UPDATE agent_tasks SET org_id = $2 WHERE id = $1 AND assigned_agent_id IS NULL RETURNING org_id";

bool known_kind(std::string_view kind) {
    return kind == "code" || kind == "doc" || kind == "research" || kind == "ops";
}

// GET /tasks
core::Task<ApiResult<>> list(const api::AppState& state, Ext<auth::UserId> user) {
    auto tasks = co_await nubo::quests::Database(state.store.pool()).list_tasks_for_user(user->id);
    if (!tasks) co_return std::unexpected(api::status(500));
    co_return Response::json_text(world::records_text(*tasks));
}

// POST /tasks
core::Task<ApiResult<>> create_route(const api::AppState& state, Ext<auth::UserId> user, Ext<nubo::orgs::Viewer> viewer,
                                     Json<CreateTask> body) {
    auto task = co_await create(state, user->id, *viewer, std::move(*body));
    if (!task) co_return std::unexpected(std::move(task).error());
    co_return Response::json_text(core::json::to_text(*task), 201);
}

}  // namespace

CreateTask CreateTask::read_json(core::json::Reader& r) {
    CreateTask c;
    c.title = r.required<std::string>("title");
    c.description = r.optional<std::string>("description");
    c.repo = r.optional<std::string>("repo");
    c.priority = r.optional<std::string>("priority");
    c.cli = r.optional<std::string>("cli");
    c.model = r.optional<std::string>("model");
    c.kind = r.optional<std::string>("kind");
    c.output_target = r.optional<std::string>("output_target");
    c.assignee_user_id = r.optional<Uuid>("assignee_user_id");
    c.assigned_agent_id = r.optional<Uuid>("assigned_agent_id");
    c.planner_agent_id = r.optional<Uuid>("planner_agent_id");
    c.implementer_agent_id = r.optional<Uuid>("implementer_agent_id");
    c.reviewer_agent_id = r.optional<Uuid>("reviewer_agent_id");
    c.external_source = r.optional<std::string>("external_source");
    c.external_id = r.optional<std::string>("external_id");
    c.external_url = r.optional<std::string>("external_url");
    c.milestones = r.defaulted<std::vector<nubo::milestones::NewMilestone>>("milestones");
    c.wait_for_merge = r.defaulted<bool>("wait_for_merge");
    c.time_limit_minutes = r.optional<std::int64_t>("time_limit_minutes");
    c.team_id = r.optional<Uuid>("team_id");
    c.choice = nubo::quests::QuestChoice::read_json(r);
    return c;
}

core::Task<ApiResult<AgentTask>> create(const api::AppState& state, const Uuid& user, const nubo::orgs::Viewer& viewer,
                                        CreateTask body) {
    auto bare = [](int code) { return std::unexpected(api::status(code)); };
    auto title = std::string(core::text::trim(body.title));
    if (title.empty()) co_return bare(400);
    std::optional<std::int32_t> limit_secs;
    if (body.time_limit_minutes) {
        auto secs = nubo::quests::task_time_limit_secs(body.time_limit_minutes);
        if (!secs) co_return bare(400);
        limit_secs = *secs;
    }
    auto choice = body.choice.validate();
    if (!choice) co_return bare(400);

    std::optional<nubo::teams::Team> team;
    if (body.team_id) {
        auto owned = co_await routes::teams::owned_team(state, user, viewer.role, *body.team_id);
        if (!owned) {
            auto refusal = std::move(owned).error();
            co_return bare(refusal.status == 404 ? 400 : refusal.status);
        }
        auto members = co_await state.store.transact(nubo::teams::team_members_in, *body.team_id);
        if (!members) co_return std::unexpected(api::internal(members.error()));
        auto agents = nubo::teams::member_ids(*members, "agent");
        if (agents.empty()) co_return bare(400);
        if (body.assigned_agent_id && std::find(agents.begin(), agents.end(), *body.assigned_agent_id) == agents.end())
            co_return bare(400);
        team = std::move(*owned);
    }
    if (body.assigned_agent_id) {
        auto agent = co_await state.store.transact(nubo::agents::get_agent_in, *body.assigned_agent_id);
        if (!agent) co_return std::unexpected(api::internal(agent.error()));
        if (!*agent) co_return bare(400);
        const auto& a = **agent;
        bool same_org = viewer.org_id && a.org_id && *viewer.org_id == *a.org_id;
        bool may = viewer.role == nubo::orgs::Role::admin ||
                   (viewer.role == nubo::orgs::Role::write && a.owner_user_id && *a.owner_user_id == user);
        if (!same_org || !may) co_return bare(403);
    }
    if (body.assignee_user_id) {
        auto org = viewer.org_id.value_or(Uuid{});
        auto role = co_await state.store.transact(nubo::orgs::role_in_org_in, std::optional<Uuid>(org), *body.assignee_user_id);
        if (!role) co_return std::unexpected(api::internal(role.error()));
        if (!*role) co_return bare(400);
    }
    auto kind = body.kind.value_or("code");
    if (!known_kind(kind)) co_return bare(400);
    auto target = nubo::quests::parse_output_target(body.output_target.value_or("none"));
    if (!target) co_return bare(400);

    auto items = std::move(body.milestones);
    if (body.wait_for_merge && body.repo) items.push_back({std::string(kMergeMilestone), "merge"});
    nubo::quests::NewTask row{
        .user_id = user,
        .title = title,
        .description = body.description,
        .repo = body.repo,
        .priority = body.priority.value_or("medium"),
        .cli = body.cli,
        .model = body.model,
        .assignee_user_id = body.assignee_user_id,
        .assigned_agent_id = team ? std::nullopt : body.assigned_agent_id,
        .external_source = body.external_source,
        .external_id = body.external_id,
        .external_url = body.external_url,
        .planner_agent_id = body.planner_agent_id,
        .implementer_agent_id = body.implementer_agent_id,
        .reviewer_agent_id = body.reviewer_agent_id,
        .kind = kind,
        .output_target = std::string(nubo::quests::as_str(*target)),
        .orchestrator = std::nullopt,
        .source = std::nullopt,
    };
    // The quest and everything that shapes it commit together: the agent's inbox item appears
    // only at the commit, and a refused option or milestone leaves no quest behind. A failure of
    // the insert or the organisation fix is the server's; a later one is the request's.
    bool settling = false;
    auto write = [&](core::db::Tx& tx) -> Result<AgentTask> {
        auto task = NUBO_TRY(nubo::quests::create_task_full_in(tx, row));
        if (!task.assigned_agent_id && task.org_id != viewer.org_id)
            task.org_id = NUBO_TRY(tx.query_scalar<std::optional<Uuid>>(kFixOrg, task.id, viewer.org_id));
        settling = true;
        if (body.time_limit_minutes) NUBO_TRY(nubo::quests::set_task_time_limit_in(tx, task.id, limit_secs));
        if (!choice->is_empty()) {
            auto applied = NUBO_TRY(nubo::quests::set_quest_options_in(tx, task.id, *choice));
            if (!applied) return fail(Error::refusal("quest options refused"));
        }
        if (team) NUBO_TRY(nubo::quests::assign_team_part_in(tx, task.id, *team, body.assigned_agent_id, std::nullopt));
        if (!items.empty()) NUBO_TRY(nubo::milestones::MilestoneStore::add(tx, task.id, items));
        return task;
    };
    auto created = co_await state.store.pool().transact(write);
    if (!created) {
        if (settling) co_return bare(400);
        co_return std::unexpected(api::internal(created.error()));
    }
    co_return std::move(*created);
}

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<list>("/tasks", state);
    r.post<create_route>("/tasks", state);
}

}  // namespace nubo::routes::tasks
