#pragma once
// The agent record as the access checks and the person-facing routes read it, and its lookup by id.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db

namespace nubo::world {

struct WorldAgent {
    Uuid id{};
    std::string name;
    std::string cli;    // the back-end the agent runs on
    std::string model;
    std::optional<Uuid> owner_user_id;
    std::string visibility;  // "private" or "public"
    std::optional<Uuid> org_id;
    std::optional<Uuid> runner_id;

    static WorldAgent from_row(const core::db::Row& row);
};

// The select list of every query that returns a WorldAgent, read from agent_profiles alone.
inline constexpr std::string_view kAgentColumns =
    "id, name, cli, model, owner_user_id, visibility, agent_profiles.org_id, agent_profiles.runner_id";

// None when no agent has that id; archived and paused agents come back like any other.
Result<std::optional<WorldAgent>> get_agent_in(core::db::Session& s, const Uuid& id);

}  // namespace nubo::world
