#pragma once
// Finding the one quest an agent names by its id or the first characters of it, within the
// agent's organisation; every failure is a sentence that tells the agent what to do.
#include "core/uuid.hpp"
#include "shared/src/quests/task_rows.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

// What a quest is searched by: a whole id in its hyphenated lower-case form, or 8 to 31
// lower-cased hex digits and dashes.
struct TaskKey {
    std::string search{};
    bool full = false;
    bool operator==(const TaskKey&) const = default;
};

// The refusals name the verb ("start task") and the text as given, trimmed.
std::expected<TaskKey, std::string> task_key(std::string_view text, std::string_view verb);
// The one row, or the no-match or several-matches refusal.
std::expected<TaskRef, std::string> unique_task(std::string_view text, const std::vector<TaskRef>& rows,
                                                std::string_view verb);
// The one quest of the organisation that the text names. Without an organisation nothing
// matches: every quest has one, and another tenant's quests are not the caller's.
std::expected<TaskRef, std::string> find_task_in(core::db::Session& s, std::string_view text, std::string_view verb,
                                                 const std::optional<Uuid>& org);
// The quest the agent may start: found in its organisation and not assigned to another agent.
std::expected<Uuid, std::string> start_target_in(core::db::Session& s, const Uuid& agent,
                                                 const std::optional<Uuid>& org, std::string_view text);

}  // namespace nubo::quests
