#pragma once
// An agent's schedules as people see them: its routines, its heartbeat and the pull-request
// actions that wait for a quest's event.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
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

// The agent's schedules that have not expired, oldest first.
Result<std::vector<AgentSchedule>> list_agent_schedules_in(core::db::Session& s, const Uuid& agent);

}  // namespace nubo::schedules
