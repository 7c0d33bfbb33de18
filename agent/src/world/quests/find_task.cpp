#include "agent/src/world/quests/find_task.hpp"

#include "agent/src/world/quests/open_sessions.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace nubo::quests {

namespace {

constexpr std::size_t kMinPrefix = 8;
constexpr std::size_t kMaxPrefix = 31;
constexpr std::string_view kStartVerb = "start task";

// The search text holds only hex digits and dashes, so it needs no LIKE escaping.
constexpr std::string_view kFindTask = R"sql(
    SELECT id, title, status, assigned_agent_id, user_id FROM agent_tasks
     WHERE id::text LIKE $1 || '%' AND org_id = $2
     ORDER BY updated_at DESC NULLS LAST
     LIMIT 5)sql";

std::string no_match(std::string_view verb, std::string_view text) {
    return fmt::format("Could not {} {}: no task of yours has that id. list_tasks shows the ids.", verb, text);
}

std::string lookup_failed(std::string_view verb, std::string_view text, std::string_view reason) {
    return fmt::format("Could not {} {}: looking it up failed ({}).", verb, core::text::trim(text), reason);
}

}  // namespace

std::expected<TaskKey, std::string> task_key(std::string_view text, std::string_view verb) {
    auto t = core::text::trim(text);
    if (auto id = core::parse_uuid(t)) return TaskKey{core::to_string(*id), true};
    bool hex = std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    });
    if (t.size() >= kMinPrefix && t.size() <= kMaxPrefix && hex) return TaskKey{core::text::lower_ascii(t), false};
    return std::unexpected(fmt::format(
        "Could not {} {}: that is not a task id. Use the full id or its first {} characters.", verb, t, kMinPrefix));
}

std::expected<TaskRef, std::string> unique_task(std::string_view text, const std::vector<TaskRef>& rows,
                                                std::string_view verb) {
    auto t = core::text::trim(text);
    if (rows.empty()) return std::unexpected(no_match(verb, t));
    if (rows.size() == 1) return rows.front();
    std::vector<std::string> listed;
    for (const auto& row : rows) listed.push_back(fmt::format("{} {}", core::to_string(row.id), row.title));
    return std::unexpected(fmt::format("Could not {} {}: it matches {} tasks ({}). Use more characters of the id.",
                                       verb, t, rows.size(), fmt::join(listed, ", ")));
}

std::expected<TaskRef, std::string> find_task_in(core::db::Session& s, std::string_view text, std::string_view verb,
                                                 const std::optional<Uuid>& org) {
    auto key = task_key(text, verb);
    if (!key) return std::unexpected(std::move(key).error());
    if (!org) return unique_task(text, {}, verb);
    auto rows = s.query(kFindTask, key->search, *org);
    if (!rows) return std::unexpected(lookup_failed(verb, text, rows.error().what()));
    std::vector<TaskRef> found;
    try {
        for (const auto& row : *rows) found.push_back(TaskRef::from_row(row));
    } catch (const core::db::DecodeError& e) {
        return std::unexpected(lookup_failed(verb, text, e.what()));
    }
    return unique_task(text, found, verb);
}

std::expected<Uuid, std::string> start_target_in(core::db::Session& s, const Uuid& agent,
                                                 const std::optional<Uuid>& org, std::string_view text) {
    auto quest = find_task_in(s, text, kStartVerb, org);
    if (!quest) return std::unexpected(std::move(quest).error());
    if (assigned_elsewhere_in(s, quest->id, agent))
        return std::unexpected(fmt::format(
            "Could not start task {}: it is assigned to another agent. Ask that agent, or reassign it first.",
            core::to_string(quest->id)));
    return quest->id;
}

}  // namespace nubo::quests
