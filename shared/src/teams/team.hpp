#pragma once
// Agent teams as an agent sees them: the team, its channel and its members.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
}

namespace nubo::teams {

struct Team {
    Uuid id{};
    Uuid owner_user_id{};
    std::string name{};
    std::string slug{};
    std::string purpose{};  // may be empty
    std::string rules{};    // may be empty
    std::optional<Uuid> lead_agent_id{};
    std::optional<Uuid> channel_id{};
    std::optional<std::string> channel_name{};
    Timestamp created_at{};
    Timestamp updated_at{};

    static Team from_row(const core::db::Row& row);
};

// The select of every read of teams: the team (t) with its channel's name (c); callers append
// their condition.
extern const std::string_view kTeamSelect;

struct TeamMember {
    Uuid team_id{};
    std::string member_kind{};  // "agent" or "user"
    Uuid member_id{};
    std::string name{};
    std::optional<std::string> slug{};  // agents only
    std::optional<std::string> emoji{};  // agents only
};

// One team of an agent, with its members in member order.
struct TeamContext {
    Team team{};
    std::vector<TeamMember> members{};

    // The name of the agent member that leads the team; none without one.
    std::optional<std::string> lead_name() const;
};

}  // namespace nubo::teams
