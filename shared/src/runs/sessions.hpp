#pragma once
// Agent sessions: the reads of a session that others need.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::runs {

// One agent session, as far as the prompt texts read it.
struct AgentSession {
    Uuid id{};
    Uuid agent_id{};
    std::string role{};    // "main", "task", "review", "quick", ...
    std::string status{};  // "active" while it runs
    std::optional<nlohmann::json> summary{};  // a task session's stored report
    std::optional<std::string> plan_state{};
    std::optional<nlohmann::json> asked_by{};  // why the session exists

    // Its plan_state is "planning".
    bool planning() const { return plan_state == "planning"; }
};

// The agent whose session it is; none when there is no such session.
Result<std::optional<Uuid>> agent_of_session_in(core::db::Session& s, const Uuid& session_id);

}  // namespace nubo::runs
