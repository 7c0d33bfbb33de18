// A person's quests; paths relative to "/api".
#include "api/src/routes/tasks.hpp"

#include "agent/src/world/runner_server/coordinator.hpp"
#include "api/src/auth/auth.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/team_access.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/messages/posting.hpp"
#include "shared/src/orgs/people.hpp"
#include "shared/src/orgs/users.hpp"
#include "shared/src/quests/options.hpp"
#include "shared/src/quests/quest_edit.hpp"
#include "shared/src/quests/task_db.hpp"
#include "shared/src/quests/team_parts.hpp"
#include "shared/src/quests/time_limit.hpp"
#include "shared/src/teams/team_store.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace nubo::routes::tasks {

namespace {

using api::ApiResult;
using nubo::orgs::Role;
using nubo::orgs::Viewer;
using nubo::quests::AgentTask;

constexpr std::string_view kLogTarget = "nubo_api::routes::tasks";

std::unexpected<api::ApiError> bare(int code) { return std::unexpected(api::status(code)); }
// An unexpected store failure of the quest change: logged, 500 (507 on a full disk).
std::unexpected<api::ApiError> update_failed(const Error& cause) {
    return std::unexpected(api::internal(cause, kLogTarget, "quest update failed"));
}

constexpr std::array<std::string_view, 8> kStatuses = {"todo",   "planning", "plan_review", "in_progress",
                                                       "review", "done",     "failed",      "cancelled"};
// What a caller who may touch a quest without owning it may send.
constexpr std::array<std::string_view, 8> kOpenToHelpers = {"status",           "attempts",
                                                            "ci_feedback",      "plan_first",
                                                            "assignee_user_id", "attempt_variants",
                                                            "assigned_agent_id", "time_limit_minutes"};
constexpr std::array<std::string_view, 6> kOptionKeys = {"plan_first", "attempts", "attempt_variants",
                                                         "ci_feedback", "pace", "context"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

// The task database as this server opens it: the shared workspace off.
nubo::quests::Database task_db(const api::AppState& state) { return nubo::quests::Database(state.store.pool()); }

constexpr std::string_view kMergeMilestone = "Get the PR reviewed and merged";
constexpr std::string_view kFixOrg =
    "UPDATE agent_tasks SET org_id = $2 WHERE id = $1 AND assigned_agent_id IS NULL RETURNING org_id";

bool known_kind(std::string_view kind) {
    return kind == "code" || kind == "doc" || kind == "research" || kind == "ops";
}

// GET /tasks
core::Task<ApiResult<>> list(const api::AppState& state, Ext<auth::UserId> user) {
    auto tasks = co_await task_db(state).list_tasks_for_user(user->id);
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

// Whether the caller may manage the agent: an admin of its organisation, or a member who owns it.
// A store failure is a bare 500.
core::Task<ApiResult<bool>> can_manage_agent(const api::AppState& state, const Viewer& viewer, Uuid agent_id) {
    auto agent = co_await state.store.transact(nubo::agents::get_agent_in, agent_id);
    if (!agent) co_return bare(500);
    if (!*agent) co_return false;
    const auto& a = **agent;
    if (!viewer.org_id || !a.org_id || *viewer.org_id != *a.org_id) co_return false;
    if (viewer.role == Role::admin) co_return true;
    co_return viewer.role == Role::write && a.owner_user_id && *a.owner_user_id == viewer.user_id;
}

// The status and assignment change of a quest: a plain cancellation through cancel_task, anything
// else through edit_quest; the runs still running are asked to stop after the commit.
core::Task<ApiResult<>> change_status(const api::AppState& state, const Uuid& user, const Uuid& quest,
                                      std::optional<std::string> status,
                                      std::optional<nubo::quests::AssigneeChange> assignment) {
    auto name = co_await state.store.transact(nubo::orgs::user_display_name_in, user);
    if (!name) co_return update_failed(name.error());
    auto by = name->value_or(std::string(nubo::messages::kUnnamedAuthor));
    Result<nubo::quests::QuestEdited> changed;
    if (!assignment && status == "cancelled") {
        changed = co_await nubo::quests::cancel_task(state.store, quest, user, by);
    } else {
        nubo::quests::QuestEdit edit{.quest = quest, .acting_user = user, .by = by, .status = std::move(status)};
        if (assignment) edit.assignee = *assignment;
        changed = co_await nubo::quests::edit_quest(state.store, std::move(edit));
    }
    if (!changed) co_return update_failed(changed.error());
    runner_server::RunnerCoordinator coordinator(state.store);
    for (const auto& run : changed->runs_to_stop) {
        auto stopped = co_await coordinator.stop_run(run, by);
        if (!stopped)
            core::log::warn(kLogTarget, "stopping quest run failed",
                            {{"run", core::to_string(run)}, {"error", stopped.error().what()}});
    }
    nlohmann::json answer = {
        {"ok", true}, {"status", changed->status}, {"stopping_runs", changed->runs_to_stop.size()}};
    co_return Response::json(answer);
}

// PATCH /tasks/{id}
core::Task<ApiResult<>> update(const api::AppState& state, Ext<auth::UserId> user, Ext<Role> role,
                               Ext<Viewer> viewer, Path<Uuid> id, Json<JsonObject> body) {
    auto db = task_db(state);
    auto found = co_await db.get_task(*id);
    if (!found) co_return update_failed(found.error());
    if (!*found) co_return bare(404);
    const auto& task = **found;
    // Another organisation's quest is absent, whatever the caller's role.
    if (!viewer->org_id || !task.org_id || *viewer->org_id != *task.org_id) co_return bare(404);
    bool owns = task.user_id == user->id || (db.shared_workspace() && *task.org_id == nubo::orgs::kDefaultOrg &&
                                             !task.assigned_agent_id && !task.assignee_user_id);
    if (*role != Role::admin) {
        if (!task.assigned_agent_id) {
            if (task.assignee_user_id != user->id && !owns) co_return bare(404);
        } else {
            auto may = co_await can_manage_agent(state, *viewer, *task.assigned_agent_id);
            if (!may) co_return std::unexpected(std::move(may).error());
            if (!*may && task.user_id != user->id) co_return bare(404);
        }
    }
    auto& fields = body->value;
    if (!owns)
        for (const auto& [key, value] : fields.items())
            if (!one_of(kOpenToHelpers, key)) co_return bare(403);

    std::optional<std::string> status;
    if (auto it = fields.find("status"); it != fields.end()) {
        if (!it->is_string() || !one_of(kStatuses, it->get_ref<const std::string&>())) co_return bare(400);
        status = it->get<std::string>();
        fields.erase(it);
    }

    auto agent_field = uuid_field(fields, "assigned_agent_id");
    auto person_field = uuid_field(fields, "assignee_user_id");
    if (std::holds_alternative<IdRefused>(agent_field) || std::holds_alternative<IdRefused>(person_field))
        co_return bare(400);
    fields.erase("assigned_agent_id");
    fields.erase("assignee_user_id");
    std::optional<nubo::quests::AssigneeChange> assignment;
    if (const auto* agent = std::get_if<Uuid>(&agent_field)) {
        if (task.assigned_agent_id != *agent) {
            auto may = co_await can_manage_agent(state, *viewer, *agent);
            if (!may) co_return std::unexpected(std::move(may).error());
            if (!*may) co_return bare(403);
        }
        assignment = nubo::quests::AssignAgent{*agent};
    } else if (const auto* person = std::get_if<Uuid>(&person_field)) {
        auto exists = co_await state.store.transact(nubo::orgs::user_exists_in, *person);
        if (!exists) co_return update_failed(exists.error());
        if (!*exists) co_return bare(400);
        assignment = nubo::quests::AssignPerson{*person};
    } else if (!std::holds_alternative<IdAbsent>(agent_field) || !std::holds_alternative<IdAbsent>(person_field)) {
        assignment = nubo::quests::ClearAssignee{};
    }

    auto limit = nubo::quests::TimeLimitChange::keep();
    if (auto it = fields.find("time_limit_minutes"); it != fields.end()) {
        if (it->is_null()) {
            limit = nubo::quests::TimeLimitChange::clear();
        } else if (it->is_number_integer() &&
                   (!it->is_number_unsigned() ||
                    it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))) {
            limit = nubo::quests::TimeLimitChange::set(it->get<std::int64_t>());
        } else {
            co_return bare(400);
        }
        fields.erase(it);
    }

    std::optional<nubo::quests::ValidChoice> choice;
    auto options = nlohmann::json::object();
    for (auto key : kOptionKeys) {
        if (auto it = fields.find(key); it != fields.end()) {
            options[std::string(key)] = std::move(*it);
            fields.erase(it);
        }
    }
    if (!options.empty()) {
        auto asked = nubo::quests::QuestChoice::from_args(options);
        if (!asked) co_return bare(400);
        auto valid = asked->validate();
        if (!valid) co_return bare(400);
        if (!valid->is_empty()) choice = std::move(*valid);
    }

    bool settings = limit.kind != nubo::quests::TimeLimitChange::Kind::keep || choice;
    if (nubo::quests::names_a_change(fields)) {
        auto updated = co_await db.update_task_with_settings(*id, user->id, std::move(fields), limit, choice);
        if (!updated) co_return update_failed(updated.error());
        if (!*updated)
            co_return bare(updated->error() == nubo::quests::UpdateTaskError::PullRequestConflict ? 409 : 400);
        if (**updated == 0) co_return bare(404);
    } else if (!fields.empty() && !settings && !status && !assignment) {
        // Only keys that name nothing: there is nothing to change.
        co_return bare(404);
    } else if (settings) {
        auto applied = co_await state.store.transact(nubo::quests::set_task_settings_in, *id, limit, choice);
        if (!applied) co_return bare(400);
    }
    if (!status && !assignment) co_return Response::json(nlohmann::json{{"ok", true}});
    co_return co_await change_status(state, user->id, *id, std::move(status), std::move(assignment));
}

// DELETE /tasks/{id}
core::Task<ApiResult<>> remove(const api::AppState& state, Ext<auth::UserId> user, Ext<Viewer> viewer, Path<Uuid> id) {
    auto db = task_db(state);
    // A quest of an organisation the caller is not in now is absent, even to its own person.
    auto found = co_await db.get_task(*id);
    if (!found) co_return bare(500);
    if (!*found || !viewer->org_id || !(*found)->org_id || *viewer->org_id != *(*found)->org_id) co_return bare(404);
    auto deleted = co_await db.delete_task(*id, user->id);
    if (!deleted) co_return bare(500);
    if (!*deleted) co_return bare(404);
    co_return Response::json(nlohmann::json{{"ok", true}});
}

}  // namespace

IdField uuid_field(const nlohmann::json& body, std::string_view key) {
    auto it = body.find(key);
    if (it == body.end()) return IdAbsent{};
    if (it->is_null()) return IdClear{};
    if (!it->is_string()) return IdRefused{};
    const auto& text = it->get_ref<const std::string&>();
    if (text.empty()) return IdClear{};
    if (auto id = core::parse_uuid(text)) return *id;
    return IdRefused{};
}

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
    r.patch<update>("/tasks/{id}", state);
    r.del<remove>("/tasks/{id}", state);
}

}  // namespace nubo::routes::tasks
