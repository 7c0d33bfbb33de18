#pragma once
// Organisation membership writes and the organisation audit log.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::orgs {

// Adds the membership unless it exists. A new member also joins the organisation's "general"
// channels, and the join is written to the audit log as "member.joined" with {role, via}, by the
// inviting user or else the person. Returns whether a membership was added.
Result<bool> add_member_in(core::db::Session& s, const Uuid& org, const Uuid& user, OrgRole role,
                           const std::optional<Uuid>& invited_by, std::string_view via);

// Writes one entry of the organisation's audit log.
Result<void> audit_in(core::db::Session& s, const Uuid& org, const std::optional<Uuid>& actor, std::string_view action,
                      const std::optional<std::string>& target, const nlohmann::json& detail);

}  // namespace nubo::orgs
