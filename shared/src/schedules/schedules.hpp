#pragma once
// An agent's schedules as people see them: its routines, its heartbeat and the pull-request
// actions that wait for a quest's event.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::schedules {

// One row of schedules. Fields are in the order of the JSON form.
struct AgentSchedule {
    Uuid id{};
    std::optional<Uuid> agent_id{};
    std::string name{};
    std::string prompt{};
    std::optional<std::string> cron_expression{};
    std::optional<Timestamp> run_at{};
    std::optional<Timestamp> next_run_at{};
    bool enabled = true;
    std::string kind{};  // "routine", "heartbeat" or "action"
    std::optional<Uuid> task_id{};
    std::optional<Timestamp> expires_at{};
    std::optional<nlohmann::json> action{};
    std::optional<std::string> on_event{};
    std::optional<nlohmann::json> fired{};
    std::optional<nlohmann::json> outcome{};
    std::optional<Uuid> run_id{};

    static AgentSchedule from_row(const core::db::Row& row);
    // The members in field order: cron_expression, run_at, next_run_at, task_id and expires_at as
    // null when absent, the action's own five only when set.
    void write_json(core::json::ObjectWriter& w) const;
};

// A schedule with the name and handle of its agent.
struct OwnedSchedule {
    AgentSchedule schedule{};
    std::string agent_name{};
    std::string agent_slug{};
};

// The schedules that have not expired of every agent of the person, by agent name, then oldest first.
Result<std::vector<OwnedSchedule>> owner_schedules_in(core::db::Session& s, const Uuid& user);

// Hours a follow-up routine lasts: 1 to 168, 24 when not given.
inline constexpr std::int64_t kFollowUpHours = 24;
inline constexpr std::int64_t kMostFollowUpHours = 168;
// A routine that keeps checking on urgent work and ends by itself after its hours, or with its quest.
Result<AgentSchedule> create_follow_up_schedule_in(core::db::Session& s, const Uuid& user, const Uuid& agent,
                                                   const std::string& name, const std::string& prompt,
                                                   const std::string& cron_expression,
                                                   const std::optional<Uuid>& quest,
                                                   const std::optional<std::int64_t>& hours);

// The agent's schedules that have not expired, oldest first.
Result<std::vector<AgentSchedule>> list_agent_schedules_in(core::db::Session& s, const Uuid& agent);
// A schedule that has not expired, by its id alone.
Result<std::optional<AgentSchedule>> get_schedule_in(core::db::Session& s, const Uuid& id);

inline constexpr std::string_view kActionDeleted = "The pull request action was deleted before it ran";

// A routine or a heartbeat; a second heartbeat of the agent refreshes its first (new prompt and
// expression, enabled, to be planned afresh) instead.
Result<AgentSchedule> create_agent_schedule_in(core::db::Session& s, const Uuid& user, const Uuid& agent,
                                               const std::string& name, const std::string& prompt,
                                               const std::optional<std::string>& cron_expression,
                                               const std::optional<Timestamp>& run_at, const std::string& kind);
// A new prompt or expression (which makes the schedule recurring) of a schedule that is no
// action; whether one changed.
Result<bool> update_agent_schedule_in(core::db::Session& s, const Uuid& agent, const Uuid& schedule,
                                      const std::optional<std::string>& prompt,
                                      const std::optional<std::string>& cron_expression);
Result<bool> set_agent_schedule_enabled_in(core::db::Session& s, const Uuid& agent, const Uuid& schedule,
                                           bool enabled);
// Deletes the schedule; an action's queued run is cancelled first and its session archived.
// Whether a schedule was deleted.
Result<bool> delete_agent_schedule_in(core::db::Session& s, const Uuid& agent, const Uuid& schedule);

}  // namespace nubo::schedules
