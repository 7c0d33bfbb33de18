#pragma once
// Bringing an agent into being. The caller decides beforehand what makes the creation valid (a
// free handle, the back-end, the owner and organisation) and announces it; this writes the row and,
// when it can, places the agent on a default device, in the caller's transaction.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agents.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::roster {

struct NewAgent {
    std::string slug{};  // already normalised
    std::string name{};
    std::string avatar_emoji{};
    std::string cli{};
    std::string model{};
    std::optional<std::string> persona{};
    std::string role = "worker";
    nlohmann::json look = nlohmann::json::object();
    nlohmann::json gear = nlohmann::json::object();
    std::string visibility = "private";
    std::optional<Uuid> owner_user_id{};
    std::optional<Uuid> org_id{};  // none: the owner's active organisation, else the only or default one
};

// The new agent, with the device it was placed on; refused with "that model name is not valid"
// before anything is written. A handle whose key is taken fails the insert with an error that
// handle_collision recognises.
Result<std::expected<agents::WorldAgent, std::string>> create_agent_in(core::db::Session& s, const NewAgent& agent);

// The default device for a new agent, when it gets one. A failure of the placement is logged
// ("could not pick a default device") and undone, and the caller's transaction goes on.
std::optional<Uuid> place_on_default_device_in(core::db::Session& s, const Uuid& agent);

}  // namespace nubo::roster
