#pragma once
// The store's operations on to-dos: each change appends its event in the same transaction.
#include "core/error.hpp"
#include "shared/src/todos/todo.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::todos {

inline constexpr std::string_view kNeedsText = "a to-do needs text";
inline constexpr std::string_view kTooLong = "keep a to-do under 500 characters";
inline constexpr std::size_t kMaxTodoChars = 500;
inline constexpr std::int32_t kMaxDoneDays = 90;

// Adds the to-do and appends "todo.added"; refuses blank and over-long text.
Result<Todo> add_todo_in(core::db::Session& s, const NewTodo& todo);
// Any person's to-do: callers check the owner.
Result<std::optional<Todo>> get_todo_in(core::db::Session& s, const Uuid& id);
// The to-do a reference names: a number of at most 3 digits is a place in the owner's list (open
// to-dos, in list order), anything else a prefix of the id, the newest change first.
Result<std::optional<Todo>> find_todo_in(core::db::Session& s, const Uuid& owner, std::string_view reference);
// The owner's open to-dos (by priority, position, age) and those closed within `days` days
// (newest first), at most 300.
Result<std::vector<Todo>> todos_for_in(core::db::Session& s, const Uuid& owner, std::int32_t days);
// Applies the patch and appends "todo.updated"; none when the to-do is gone.
Result<std::optional<Todo>> update_todo_in(core::db::Session& s, const Uuid& id, const TodoPatch& patch,
                                           const std::optional<Uuid>& by_agent, const std::optional<Uuid>& by_user);
// Opens, finishes or dismisses the to-do with its event ("todo.reopened", "todo.done",
// "todo.dismissed"), telling the agent that added it when it finished, or when it dismissed an
// undecided suggestion of its own. An unchanged status is read back without an event.
Result<std::optional<Todo>> set_todo_status_in(core::db::Session& s, const Uuid& id, std::string_view status,
                                               const std::optional<Uuid>& by_agent, const std::optional<Uuid>& by_user);
// A person's change of one to-do: the patch (when it gives anything) and then the status (when
// given), both or neither. An error of the status step carries status_step_failed.
Result<std::optional<Todo>> change_todo_in(core::db::Session& s, const Uuid& id, const TodoPatch& patch,
                                           const std::optional<std::string>& status, const Uuid& by_user);
bool status_step_failed(const Error& e);
// Gives the owner's listed to-dos positions 1, 2, 3... by their place in `ids` and appends
// "todo.reordered".
Result<void> reorder_todos_in(core::db::Session& s, const Uuid& owner, const std::vector<Uuid>& ids);
// Replaces the proposals, removes any decision and appends "todo.updated"; none when gone.
Result<std::optional<Todo>> set_todo_proposals_in(core::db::Session& s, const Uuid& id,
                                                  const std::vector<Proposal>& proposals,
                                                  const std::optional<Uuid>& by_agent,
                                                  const std::optional<Uuid>& by_user);
// Records the owner's decision on an open, undecided to-do, marks it started and appends
// "todo.updated"; none when it is closed, decided or not the owner's.
Result<std::optional<Todo>> decide_todo_in(core::db::Session& s, const Uuid& id, const Uuid& owner,
                                           const nlohmann::json& decision);
// Takes a decision back after its hand-over failed.
Result<void> undo_decision_in(core::db::Session& s, const Uuid& id);

}  // namespace nubo::todos
