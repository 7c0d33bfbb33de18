#pragma once
// Agent teams: listing, reading, creating, editing and deleting teams, and adding and removing
// their members. Refusals are plain text: empty for access and faults, the store's sentence for
// its own refusals.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"
#include "core/json/reader.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nubo::routes::teams {

// POST /world/teams
struct CreateBody {
    std::string name{};
    std::string purpose{};
    std::string rules{};
    std::optional<Uuid> lead_agent_id{};
    std::vector<Uuid> agent_ids{};
    std::vector<Uuid> user_ids{};
    std::optional<std::string> channel{};

    static CreateBody read_json(core::json::Reader& r);
};

// POST /world/teams/{id}/members
struct MembersBody {
    std::vector<Uuid> agent_ids{};
    std::vector<Uuid> user_ids{};

    static MembersBody read_json(core::json::Reader& r);
};

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::teams
