#pragma once
// A to-do on one person's own list (one world_todos row), the actions agents propose on it, and
// the small rules over them: priority words, age labels, ping times, cleaning proposals and the
// instruction an approved proposal becomes.
#include "core/json/reader.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Row;
}
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::todos {

inline constexpr std::size_t kMaxProposals = 4;

struct Todo {
    Uuid id{};
    Uuid owner_user_id{};
    std::string text;
    std::int16_t priority = 2;  // 0 urgent, 1 high, 2 normal, 3 low
    std::optional<double> position;
    std::optional<Uuid> added_by_agent;
    std::optional<Uuid> added_by_user;
    std::optional<nlohmann::json> source;  // where it came from, as the adder described it
    std::optional<Timestamp> due_at;
    std::optional<Timestamp> nudge_at;
    std::int32_t nudge_count = 0;
    bool repeat_nudge = true;
    std::optional<Timestamp> last_nudged_at;
    std::string status;  // "open", "done" or "dismissed"
    std::optional<Timestamp> done_at;
    std::optional<Timestamp> started_at;
    Timestamp added_at{};
    Timestamp updated_at{};
    nlohmann::json proposals;  // JSON null when the query did not select them
    std::optional<nlohmann::json> decision;

    static Todo from_row(const core::db::Row& row);
    // All twenty members in field order, absent values as null.
    void write_json(core::json::ObjectWriter& w) const;

    // How long ago it was added, as age_label writes it.
    std::string age(Timestamp now) const;
    // The first eight hex digits of its id, by which people and agents name it.
    std::string short_id() const;
};

// One action an agent proposes on a to-do: start a quest ("task"), send a message or a reply, or
// something else ("other").
struct Proposal {
    std::string kind{};
    std::string label{};  // the approve button's text
    std::optional<std::string> to{};
    std::optional<std::string> via{};
    std::optional<std::string> title{};
    std::optional<std::string> agent{};
    std::optional<std::string> repo{};
    std::string body{};

    // Each key optional; a missing kind, label or body is empty, a null one is refused.
    static Proposal read_json(core::json::Reader& r);
    // kind, label, the optional keys that are set, body.
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const Proposal&) const = default;

    // Bounded and well-formed for buttons and instructions; none when it says nothing (no title
    // and an empty body).
    std::optional<Proposal> cleaned() const;
    // What the agent is told to do with this approved version of `offered`.
    std::string instruction(const Proposal& offered) const;
};

// A partial change of a to-do, read from the keys of the enclosing request object.
struct TodoPatch {
    std::optional<std::string> text;
    std::optional<std::int16_t> priority;
    core::json::Field<Timestamp> due_at;    // null clears
    core::json::Field<Timestamp> nudge_at;  // null clears: no further pings
    std::optional<bool> repeat_nudge;
    std::optional<bool> started;  // true marks as started (keeping an earlier start), false clears

    static TodoPatch read_json(core::json::Reader& r);
    // Whether any key was given (a null due or ping time counts).
    bool any() const;
};

// What the store adds as a new to-do.
struct NewTodo {
    Uuid owner{};
    std::string text;
    std::optional<std::int16_t> priority;  // 2 when absent, else clamped to 0..3
    std::optional<Uuid> added_by_agent;
    std::optional<Uuid> added_by_user;
    std::optional<nlohmann::json> source;
    std::optional<Timestamp> due_at;
    std::optional<Timestamp> nudge_at;  // the due time when absent
    std::optional<bool> repeat_nudge;   // true when absent
    std::vector<Proposal> proposals;
};

// One approved proposal as the decision on a to-do records it.
struct PickSummary {
    bool edited = false;
    std::size_t index = 0;  // in the cleaned list
    std::string kind;
    std::string label;

    // The keys in alphabetical order: edited, index, kind, label.
    void write_json(core::json::ObjectWriter& w) const;
};

// "3d", "5h", "12m": whole days from a day on, whole hours from an hour on, else whole minutes
// (never below 0).
std::string age_label(std::chrono::microseconds span);

// A priority as people and agents give it: a whole number (negative ones count as 0, larger
// ones as 3) or "urgent", "high", "normal" or "low" in any letter case; none for anything else.
std::optional<std::int16_t> priority_from(const std::optional<nlohmann::json>& value);

// A priority as stored: clamped to 0..3.
std::int16_t clamp_priority(std::int64_t priority);

// When the ping after ping number `n` falls due: the wait grows from an hour to a week with the
// pings sent, and a due time that comes sooner takes its place.
Timestamp next_nudge(Timestamp now, std::int64_t n, const std::optional<Timestamp>& due);

// The stored proposals as they may be shown and approved: at most four cleaned ones; none at all
// when the value is not an array of proposals.
std::vector<Proposal> clean_proposals(const nlohmann::json& proposals);

// A line of the tools' to-do list: "<place>. [<mark>] <text> (<short id>) <details>".
std::string todo_line(const Todo& todo, std::size_t place, Timestamp now,
                      const std::vector<std::pair<Uuid, std::string>>& agents);

// The ids of the open to-dos, in list order.
std::vector<Uuid> open_todo_ids(const std::vector<Todo>& list);

}  // namespace nubo::todos
