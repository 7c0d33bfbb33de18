#pragma once
// Who is calling and in which organisation: the member's organisation role and the viewer that
// every person request carries.
#include "core/uuid.hpp"
#include "shared/src/orgs/role.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace nubo::orgs {

// In rank order.
enum class OrgRole : std::uint8_t { guest, member, admin, owner };

// "guest", "member", "admin", "owner".
std::string_view org_role_name(OrgRole role);
// Exactly one of the four texts; anything else is none.
std::optional<OrgRole> parse_org_role(std::string_view text);
// guest -> read, member -> write, admin and owner -> admin.
Role access_role(OrgRole role);

// A plain value, copied freely. `org_id` and `org_role` are present together; `role` follows
// `org_role`, and is view without an organisation.
struct Viewer {
    Uuid user_id{};
    std::optional<Uuid> org_id;
    std::optional<OrgRole> org_role;
    Role role = Role::view;
    bool instance_admin = false;

    static Viewer without_org(const Uuid& user, bool instance_admin);
    static Viewer in_org(const Uuid& user, const Uuid& org, OrgRole role, bool instance_admin);
};

}  // namespace nubo::orgs
