// A person's own to-dos; paths relative to "/api". Another person's to-do reads as missing, and
// every refusal is a bare status.
#include "api/src/routes/todos.hpp"

#include "api/src/auth/auth.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/todo_requests.hpp"
#include "api/src/routes/world/post_message.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/todos/todo_store.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace nubo::routes::todos {

namespace {

using api::ApiResult;
using nlohmann::json;
using nubo::todos::Proposal;
using nubo::todos::Todo;

constexpr std::string_view kLogTarget = "nubo_api::routes::todos";
constexpr std::size_t kMaxOrder = 500;

api::ApiError internal(const Error& cause) { return api::internal(cause, kLogTarget, "todo route failed"); }

Response todo_answer(const Todo& todo) { return Response::json_text(core::json::to_text(todo)); }

// The caller's own to-do: 404 for a missing one and for another person's.
core::Task<ApiResult<Todo>> owned(const api::AppState& state, const Uuid& user, const Uuid& id) {
    auto todo = co_await state.store.transact(nubo::todos::get_todo_in, id);
    if (!todo) co_return std::unexpected(internal(todo.error()));
    if (!*todo || (*todo)->owner_user_id != user) co_return std::unexpected(api::status(404));
    co_return std::move(**todo);
}

// GET /world/todos
core::Task<ApiResult<>> list(const api::AppState& state, Ext<auth::UserId> user, Query<ListQuery> query) {
    auto days = static_cast<std::int32_t>(query->done_days);
    auto list = co_await state.store.transact(nubo::todos::todos_for_in, user->id, days);
    if (!list) co_return std::unexpected(internal(list.error()));
    co_return Response::json_text(world::records_text(*list));
}

// GET /world/todos/{id}
core::Task<ApiResult<>> get(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id) {
    auto todo = co_await owned(state, user->id, *id);
    if (!todo) co_return std::unexpected(std::move(todo).error());
    co_return todo_answer(*todo);
}

// POST /world/todos: the store's refusals and failures alike answer 400.
core::Task<ApiResult<>> create(const api::AppState& state, Ext<auth::UserId> user, Json<CreateTodo> body) {
    if (core::text::is_blank(body->text)) co_return std::unexpected(api::status(400));
    nubo::todos::NewTodo todo{
        .owner = user->id,
        .text = body->text,
        .priority = body->priority,
        .added_by_agent = std::nullopt,
        .added_by_user = user->id,
        .source = body->source,
        .due_at = body->due_at,
        .nudge_at = body->nudge_at,
        .repeat_nudge = body->repeat_nudge,
        .proposals = {},
    };
    auto added = co_await state.store.transact(nubo::todos::add_todo_in, todo);
    if (!added) co_return std::unexpected(api::status(400));
    co_return todo_answer(*added);
}

// PATCH /world/todos/{id}: the patch and the status change commit together with their events.
// A refused or failed patch answers 400, a failed status change 500.
core::Task<ApiResult<>> update(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id,
                               Json<UpdateTodo> body) {
    auto todo = co_await owned(state, user->id, *id);
    if (!todo) co_return std::unexpected(std::move(todo).error());
    const auto& status = body->status;
    if (status && *status != "open" && *status != "done" && *status != "dismissed")
        co_return std::unexpected(api::status(400));
    if (!body->patch.any() && !status) co_return todo_answer(*todo);
    if (body->patch.text && core::text::is_blank(*body->patch.text)) co_return std::unexpected(api::status(400));
    auto changed = co_await state.store.transact(nubo::todos::change_todo_in, *id, body->patch, status, user->id);
    if (!changed) {
        if (nubo::todos::status_step_failed(changed.error())) co_return std::unexpected(internal(changed.error()));
        co_return std::unexpected(api::status(400));
    }
    if (!*changed) co_return std::unexpected(api::status(404));
    co_return todo_answer(**changed);
}

// POST /world/todos/order
core::Task<ApiResult<>> reorder(const api::AppState& state, Ext<auth::UserId> user, Json<Order> body) {
    if (body->ids.size() > kMaxOrder) co_return std::unexpected(api::status(400));
    auto done = co_await state.store.transact(nubo::todos::reorder_todos_in, user->id, body->ids);
    if (!done) co_return std::unexpected(internal(done.error()));
    co_return Response::empty(204);
}

// DELETE /world/todos/{id}/proposals
core::Task<ApiResult<>> clear_proposals(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id) {
    auto todo = co_await owned(state, user->id, *id);
    if (!todo) co_return std::unexpected(std::move(todo).error());
    const std::vector<Proposal> none;
    const std::optional<Uuid> no_agent;
    const std::optional<Uuid> by_user = user->id;
    auto cleared = co_await state.store.transact(nubo::todos::set_todo_proposals_in, *id, none, no_agent, by_user);
    if (!cleared) co_return std::unexpected(internal(cleared.error()));
    if (!*cleared) co_return std::unexpected(api::status(404));
    co_return todo_answer(**cleared);
}

// One approved proposal: where it was offered, as offered, and as approved.
struct Approved {
    std::size_t index = 0;
    Proposal offered;
    Proposal chosen;
};

// The picks in index order, the first given for an index winning; none when a pick is unusable.
std::optional<std::vector<Approved>> approved_picks(const Decide& body, const std::vector<Proposal>& offered) {
    auto picks = body.all_picks();
    std::ranges::stable_sort(picks, {}, &Pick::index);
    std::vector<Approved> out;
    for (const auto& pick : picks) {
        if (!out.empty() && out.back().index == pick.index) continue;
        if (pick.index >= offered.size()) return std::nullopt;
        const auto& offer = offered[pick.index];
        auto chosen = std::optional<Proposal>(offer);
        if (pick.proposal) {
            // The person edits what they approve, not what kind of action it is.
            auto edited = *pick.proposal;
            edited.kind = offer.kind;
            chosen = edited.cleaned();
        }
        if (!chosen) return std::nullopt;
        out.push_back(Approved{pick.index, offer, std::move(*chosen)});
    }
    if (out.empty()) return std::nullopt;
    return out;
}

json decision_value(const std::vector<Approved>& picks, const Uuid& agent) {
    std::vector<std::string> labels;
    auto summaries = json::array();
    bool edited = false;
    for (const auto& p : picks) {
        labels.push_back(p.chosen.label);
        nubo::todos::PickSummary summary{p.chosen != p.offered, p.index, p.chosen.kind, p.chosen.label};
        edited = edited || summary.edited;
        summaries.push_back(core::json::to_value(summary));
    }
    return json{
        {"index", picks.front().index},
        {"kind", picks.front().chosen.kind},
        {"label", fmt::format("{}", fmt::join(labels, " + "))},
        {"edited", edited},
        {"agent_id", core::to_string(agent)},
        {"at", core::to_rfc3339(core::now())},
        {"picks", std::move(summaries)},
    };
}

// What the person tells the agent: go ahead with the approved picks and strike the to-do off.
std::string decision_message(const Todo& todo, const std::vector<Approved>& picks, std::size_t offered) {
    std::string text = todo.text;
    std::erase_if(text, [](char c) { return c == '[' || c == ']'; });
    if (picks.size() == 1) {
        const auto& p = picks.front();
        return fmt::format(
            "For my to-do [{}](todo:{}), go ahead with \"{}\". {}\n\nStrike the to-do off with complete_todo once it is "
            "done.",
            text, todo.short_id(), p.chosen.label, p.chosen.instruction(p.offered));
    }
    auto count = picks.size() == 2 ? std::string("both") : fmt::format("all {}", picks.size());
    std::string skip;
    if (auto left = offered - picks.size(); left > 0)
        skip = fmt::format(" Skip the other {} suggestion{}.", left, left == 1 ? "" : "s");
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < picks.size(); ++i)
        entries.push_back(fmt::format("{}. \"{}\". {}", i + 1, picks[i].chosen.label,
                                      picks[i].chosen.instruction(picks[i].offered)));
    return fmt::format(
        "For my to-do [{}](todo:{}), go ahead with {} of these, each on its own (separate quests where they are "
        "quests).{}\n\n{}\n\nStrike the to-do off with complete_todo once all of them are done.",
        text, todo.short_id(), count, skip, fmt::join(entries, "\n\n"));
}

// The agent that carries the decision out: the one that added the to-do while it is still the
// person's, else the person's main agent; none when neither exists.
core::Task<ApiResult<std::optional<Uuid>>> target_agent(const api::AppState& state, const Todo& todo,
                                                        const Uuid& user) {
    if (todo.added_by_agent) {
        auto agent = co_await state.store.transact(agents::get_agent_in, *todo.added_by_agent);
        if (!agent) co_return std::unexpected(internal(agent.error()));
        if (*agent && (*agent)->owner_user_id == user) co_return std::optional<Uuid>((*agent)->id);
    }
    auto main = co_await state.store.transact(agents::main_agent_for_in, user);
    if (!main) co_return std::unexpected(internal(main.error()));
    if (!*main) co_return std::optional<Uuid>();
    co_return std::optional<Uuid>((*main)->id);
}

// POST /world/todos/{id}/decide: records the approval once and hands it to the agent as the
// person's own message; a failed hand-over takes the decision back.
core::Task<ApiResult<>> decide(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Viewer> viewer,
                               Path<Uuid> id, Json<Decide> body) {
    if (viewer->role < orgs::Role::write) co_return std::unexpected(api::status(403));
    auto todo = co_await owned(state, user->id, *id);
    if (!todo) co_return std::unexpected(std::move(todo).error());
    if (todo->status != "open" || todo->decision) co_return std::unexpected(api::status(409));
    auto offered = nubo::todos::clean_proposals(todo->proposals);
    auto picks = approved_picks(*body, offered);
    if (!picks) co_return std::unexpected(api::status(400));
    auto target = co_await target_agent(state, *todo, user->id);
    if (!target) co_return std::unexpected(std::move(target).error());
    if (!*target) co_return std::unexpected(api::status(409));

    auto decision = decision_value(*picks, **target);
    auto decided = co_await state.store.transact(nubo::todos::decide_todo_in, *id, user->id, decision);
    if (!decided) co_return std::unexpected(internal(decided.error()));
    if (!*decided) co_return std::unexpected(api::status(409));

    auto message = json{{"body", decision_message(**decided, *picks, offered.size())}};
    auto post = core::json::read_value<world::PostMessage>(message);
    if (!post) co_return std::unexpected(internal(Error(post.error().message())));
    auto posted = co_await world::post_message_as(state, *viewer, **target, *post);
    if (!posted) {
        auto undone = co_await state.store.transact(nubo::todos::undo_decision_in, *id);
        if (!undone) co_return std::unexpected(internal(undone.error()));
        co_return std::unexpected(world::bare(std::move(posted).error()));
    }
    co_return todo_answer(**decided);
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<list>("/world/todos", state);
    r.post<create>("/world/todos", state);
    r.post<reorder>("/world/todos/order", state);
    r.get<get>("/world/todos/{id}", state);
    r.patch<update>("/world/todos/{id}", state);
    r.post<decide>("/world/todos/{id}/decide", state);
    r.del<clear_proposals>("/world/todos/{id}/proposals", state);
}

}  // namespace nubo::routes::todos
