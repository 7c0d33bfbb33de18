#include "shared/src/todos/todo_store.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/event_builders/builders.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ranges>

namespace nubo::todos {

namespace {

using core::db::Session;

constexpr std::string_view kStatusStep = "changing the to-do's status";
constexpr std::array<std::string_view, 3> kStatuses = {"open", "done", "dismissed"};

constexpr std::string_view kInsert = R"sql(
    INSERT INTO world_todos (owner_user_id, text, priority, added_by_agent, added_by_user, source, due_at, nudge_at,
                             repeat_nudge, proposals)
    VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)
    RETURNING *)sql";

constexpr std::string_view kGet = "SELECT * FROM world_todos WHERE id = $1";

constexpr std::string_view kByPrefix = R"sql(
    SELECT * FROM world_todos WHERE owner_user_id = $1 AND starts_with(id::text, $2)
     ORDER BY updated_at DESC LIMIT 1)sql";

constexpr std::string_view kList = R"sql(
    SELECT * FROM world_todos
     WHERE owner_user_id = $1
       AND (status = 'open' OR (status IN ('done', 'dismissed') AND done_at > NOW() - make_interval(days => $2)))
     ORDER BY (status = 'open') DESC, CASE WHEN status = 'open' THEN priority END,
              CASE WHEN status = 'open' THEN position END NULLS LAST, CASE WHEN status = 'open' THEN added_at END,
              done_at DESC NULLS LAST
     LIMIT 300)sql";

constexpr std::string_view kPatch = R"sql(
    UPDATE world_todos
       SET text = COALESCE($2::text, text),
           priority = COALESCE($3::smallint, priority),
           due_at = CASE WHEN $4 THEN $5::timestamptz ELSE due_at END,
           nudge_at = CASE WHEN $6 THEN $7::timestamptz ELSE nudge_at END,
           repeat_nudge = COALESCE($8::boolean, repeat_nudge),
           started_at = CASE WHEN $9::boolean IS NULL THEN started_at
                             WHEN $9::boolean THEN COALESCE(started_at, NOW())
                             ELSE NULL END,
           updated_at = NOW()
     WHERE id = $1
     RETURNING *)sql";

constexpr std::string_view kStatus = R"sql(
    UPDATE world_todos
       SET status = $2,
           done_at = CASE WHEN $2 = 'open' THEN NULL ELSE NOW() END,
           nudge_at = CASE WHEN $2 = 'open' THEN nudge_at ELSE NULL END,
           updated_at = NOW()
     WHERE id = $1 AND status <> $2
     RETURNING *)sql";

constexpr std::string_view kReorder = R"sql(
    UPDATE world_todos t
       SET position = o.ord, updated_at = NOW()
      FROM unnest($2::uuid[]) WITH ORDINALITY AS o(id, ord)
     WHERE t.id = o.id AND t.owner_user_id = $1)sql";

constexpr std::string_view kSetProposals = R"sql(
    UPDATE world_todos SET proposals = $2, decision = NULL, updated_at = NOW() WHERE id = $1 RETURNING *)sql";

constexpr std::string_view kDecide = R"sql(
    UPDATE world_todos
       SET decision = $3, started_at = COALESCE(started_at, NOW()), updated_at = NOW()
     WHERE id = $1 AND owner_user_id = $2 AND decision IS NULL AND status = 'open'
     RETURNING *)sql";

constexpr std::string_view kUndoDecision = "UPDATE world_todos SET decision = NULL WHERE id = $1";

nlohmann::json proposals_value(const std::vector<Proposal>& proposals) {
    auto out = nlohmann::json::array();
    for (const auto& p : proposals) out.push_back(core::json::to_value(p));
    return out;
}

std::optional<Todo> one(const std::optional<core::db::Row>& row) {
    if (!row) return std::nullopt;
    return Todo::from_row(*row);
}

// Whether the agent that added the to-do hears of it reaching `status`.
bool tells_adder(const Todo& todo, std::string_view status, const std::optional<Uuid>& by_agent) {
    if (!todo.added_by_agent || todo.added_by_agent == by_agent) return false;
    if (status == "done") return true;
    if (status != "dismissed" || todo.decision) return false;
    const auto& source = todo.source;
    if (!source || !source->is_object()) return false;
    auto suggested = source->find("suggested");
    return suggested != source->end() && suggested->is_boolean() && suggested->get<bool>();
}

}  // namespace

Result<Todo> add_todo_in(Session& s, const NewTodo& todo) {
    auto text = core::text::trim(todo.text);
    if (text.empty()) return fail(Error::refusal(std::string(kNeedsText)));
    if (core::text::count_code_points(text) > kMaxTodoChars) return fail(Error::refusal(std::string(kTooLong)));
    auto priority = clamp_priority(todo.priority.value_or(2));
    auto nudge_at = todo.nudge_at ? todo.nudge_at : todo.due_at;
    auto row = NUBO_TRY(s.query_one(kInsert, todo.owner, std::string(text), priority, todo.added_by_agent,
                                    todo.added_by_user, todo.source, todo.due_at, nudge_at,
                                    todo.repeat_nudge.value_or(true), proposals_value(todo.proposals)));
    auto added = Todo::from_row(row);
    NUBO_TRY(event_builders::todo_event_in(s, "todo.added", added, todo.added_by_agent, todo.added_by_user, std::nullopt));
    return added;
}

Result<std::optional<Todo>> get_todo_in(Session& s, const Uuid& id) { return one(NUBO_TRY(s.query_opt(kGet, id))); }

Result<std::optional<Todo>> find_todo_in(core::db::Session& s, const Uuid& owner, std::string_view reference) {
    auto key = core::text::lower_ascii(core::text::trim(reference));
    if (key.empty()) return std::optional<Todo>{};
    if (key.size() <= 3 && std::ranges::all_of(key, [](char c) { return c >= '0' && c <= '9'; })) {
        auto place = std::stoul(key);
        auto listed = NUBO_TRY(todos_for_in(s, owner, 0));
        if (place >= 1 && place <= listed.size()) return std::optional<Todo>(std::move(listed[place - 1]));
    }
    auto row = NUBO_TRY(s.query_opt(kByPrefix, owner, key));
    if (!row) return std::optional<Todo>{};
    return std::optional<Todo>(Todo::from_row(*row));
}

Result<std::vector<Todo>> todos_for_in(Session& s, const Uuid& owner, std::int32_t days) {
    std::vector<Todo> out;
    for (auto row : NUBO_TRY(s.query(kList, owner, days))) out.push_back(Todo::from_row(row));
    return out;
}

Result<std::optional<Todo>> update_todo_in(Session& s, const Uuid& id, const TodoPatch& patch,
                                           const std::optional<Uuid>& by_agent, const std::optional<Uuid>& by_user) {
    std::optional<std::string> text;
    if (patch.text) {
        auto trimmed = core::text::trim(*patch.text);
        if (trimmed.empty()) return fail(Error::refusal(std::string(kNeedsText)));
        text = std::string(trimmed);
    }
    std::optional<std::int16_t> priority;
    if (patch.priority) priority = clamp_priority(*patch.priority);
    auto todo = one(NUBO_TRY(s.query_opt(kPatch, id, text, priority, !patch.due_at.missing(), patch.due_at.get(),
                                         !patch.nudge_at.missing(), patch.nudge_at.get(), patch.repeat_nudge,
                                         patch.started)));
    if (todo) NUBO_TRY(event_builders::todo_event_in(s, "todo.updated", *todo, by_agent, by_user, std::nullopt));
    return todo;
}

Result<std::optional<Todo>> set_todo_status_in(Session& s, const Uuid& id, std::string_view status,
                                               const std::optional<Uuid>& by_agent, const std::optional<Uuid>& by_user) {
    if (std::ranges::find(kStatuses, status) == kStatuses.end())
        return fail(Error::refusal(fmt::format("unknown to-do status {}", status)));
    auto todo = one(NUBO_TRY(s.query_opt(kStatus, id, std::string(status))));
    if (!todo) return get_todo_in(s, id);
    std::optional<Uuid> notify;
    if (tells_adder(*todo, status, by_agent)) notify = todo->added_by_agent;
    auto type = status == "open" ? std::string("todo.reopened") : fmt::format("todo.{}", status);
    NUBO_TRY(event_builders::todo_event_in(s, type, *todo, by_agent, by_user, notify));
    return todo;
}

Result<std::optional<Todo>> change_todo_in(Session& s, const Uuid& id, const TodoPatch& patch,
                                           const std::optional<std::string>& status, const Uuid& by_user) {
    std::optional<Todo> todo;
    if (patch.any()) {
        todo = NUBO_TRY(update_todo_in(s, id, patch, std::nullopt, by_user));
        if (!todo) return todo;
    }
    if (status) {
        auto changed = set_todo_status_in(s, id, *status, std::nullopt, by_user);
        if (!changed) return fail(std::move(changed.error()).add_context(std::string(kStatusStep)));
        todo = std::move(*changed);
    }
    return todo;
}

bool status_step_failed(const Error& e) { return std::ranges::find(e.context(), kStatusStep) != e.context().end(); }

Result<void> reorder_todos_in(Session& s, const Uuid& owner, const std::vector<Uuid>& ids) {
    NUBO_TRY(s.exec(kReorder, owner, ids));
    auto event = events::NewEvent::make("todo.reordered").with_payload({{"owner_user_id", core::to_string(owner)}});
    event.actor_user_id = owner;
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Result<std::optional<Todo>> set_todo_proposals_in(Session& s, const Uuid& id, const std::vector<Proposal>& proposals,
                                                  const std::optional<Uuid>& by_agent,
                                                  const std::optional<Uuid>& by_user) {
    auto todo = one(NUBO_TRY(s.query_opt(kSetProposals, id, proposals_value(proposals))));
    if (todo) NUBO_TRY(event_builders::todo_event_in(s, "todo.updated", *todo, by_agent, by_user, std::nullopt));
    return todo;
}

Result<std::optional<Todo>> decide_todo_in(Session& s, const Uuid& id, const Uuid& owner,
                                           const nlohmann::json& decision) {
    auto todo = one(NUBO_TRY(s.query_opt(kDecide, id, owner, decision)));
    if (todo) NUBO_TRY(event_builders::todo_event_in(s, "todo.updated", *todo, std::nullopt, owner, std::nullopt));
    return todo;
}

Result<void> undo_decision_in(Session& s, const Uuid& id) {
    NUBO_TRY(s.exec(kUndoDecision, id));
    return {};
}

}  // namespace nubo::todos
