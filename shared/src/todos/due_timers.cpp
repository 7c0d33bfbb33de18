#include "shared/src/todos/due_timers.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/todos/todo.hpp"
#include "shared/src/world/store.hpp"

namespace nubo::todos {

namespace {

constexpr std::int64_t kNudgesPerPass = 100;

constexpr std::string_view kDueTodos = R"sql(
    SELECT * FROM world_todos WHERE status = 'open' AND nudge_at <= NOW()
     ORDER BY nudge_at LIMIT $1 FOR UPDATE SKIP LOCKED)sql";
constexpr std::string_view kNudged = R"sql(
    UPDATE world_todos SET nudge_count = $2, nudge_at = $3, last_nudged_at = $4, updated_at = $4
     WHERE id = $1 RETURNING *)sql";
constexpr std::string_view kAgentName = "SELECT name FROM agent_profiles WHERE id = $1";
constexpr std::string_view kFireTimers = R"sql(
    UPDATE world_items SET status = 'done', updated_at = NOW()
     WHERE id IN (SELECT id FROM world_items WHERE kind = 'timer' AND status = 'active' AND fires_at <= NOW()
                  FOR UPDATE SKIP LOCKED)
    RETURNING *)sql";

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json nudge_payload(const Todo& todo, const std::optional<std::string>& adder, Timestamp now) {
    const bool first_only = !todo.repeat_nudge && todo.nudge_count == 1;
    return {{"todo_id", core::to_string(todo.id)},
            {"text", todo.text},
            {"owner_user_id", core::to_string(todo.owner_user_id)},
            {"added_by_agent", todo.added_by_agent ? nlohmann::json(core::to_string(*todo.added_by_agent)) : nullptr},
            {"added_by", text_or_null(adder)},
            {"due_at", todo.due_at ? nlohmann::json(core::to_rfc3339(*todo.due_at)) : nullptr},
            {"overdue", todo.due_at && now >= *todo.due_at},
            {"nudge_count", todo.nudge_count},
            {"timer", first_only},
            {"age", todo.age(now)},
            {"source", todo.source.value_or(nullptr)}};
}

Result<void> announce_timer_in(core::db::Session& s, const items::WorldItem& timer) {
    std::optional<std::string> then;
    if (auto it = timer.data.is_object() ? timer.data.find("then") : timer.data.end();
        timer.data.is_object() && it != timer.data.end() && it->is_string() &&
        !core::text::trim(it->get_ref<const std::string&>()).empty())
        then = it->get<std::string>();
    auto event = events::NewEvent::make("timer.done").with_payload(
        {{"item_id", core::to_string(timer.id)},
         {"label", timer.name},
         {"owner_user_id", timer.owner_user_id ? nlohmann::json(core::to_string(*timer.owner_user_id)) : nullptr},
         {"then", text_or_null(then)}});
    event.agent_id = timer.created_by_agent;
    std::optional<events::InboxRequest> inbox;
    if (then && timer.created_by_agent) inbox = events::InboxRequest{*timer.created_by_agent, "timer.done"};
    NUBO_TRY(events::emit_in(s, event, inbox));
    return {};
}

Result<std::vector<items::WorldItem>> mark_due_timers_in(core::db::Session& s) {
    std::vector<items::WorldItem> out;
    for (const auto& row : NUBO_TRY(s.query(kFireTimers))) out.push_back(items::WorldItem::from_row(row));
    return out;
}

}  // namespace

Result<void> nudge_due_todos_in(core::db::Session& s) {
    auto rows = NUBO_TRY(s.query(kDueTodos, kNudgesPerPass));
    const auto now = core::now();
    for (const auto& row : rows) {
        const auto due = Todo::from_row(row);
        const std::int64_t count = due.nudge_count + 1;
        std::optional<Timestamp> next;
        if (due.repeat_nudge) next = next_nudge(now, count, due.due_at);
        auto todo = Todo::from_row(NUBO_TRY(s.query_one(kNudged, due.id, count, next, now)));
        std::optional<std::string> adder;
        if (todo.added_by_agent)
            if (auto name = NUBO_TRY(s.query_opt(kAgentName, *todo.added_by_agent))) adder = name->get<std::string>("name");
        auto event = events::NewEvent::make("todo.nudge").with_payload(nudge_payload(todo, adder, now));
        NUBO_TRY(events::emit_in(s, event, std::nullopt));
    }
    return {};
}

core::Task<Result<std::vector<items::WorldItem>>> fire_due_timers(const world::WorldStore& store) {
    auto nudged = co_await store.transact(nudge_due_todos_in);
    if (!nudged) co_return std::unexpected(nudged.error());
    auto fired = co_await store.transact(mark_due_timers_in);
    if (!fired) co_return std::unexpected(fired.error());
    for (const auto& timer : *fired) {
        auto announced = co_await store.transact(announce_timer_in, timer);
        if (!announced) co_return std::unexpected(announced.error());
    }
    co_return std::move(*fired);
}

}  // namespace nubo::todos
