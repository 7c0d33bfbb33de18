#include "shared/src/orgs/viewer.hpp"

namespace nubo::orgs {

std::string_view org_role_name(OrgRole role) {
    switch (role) {
        case OrgRole::guest: return "guest";
        case OrgRole::member: return "member";
        case OrgRole::admin: return "admin";
        case OrgRole::owner: return "owner";
    }
    return "guest";
}

std::optional<OrgRole> parse_org_role(std::string_view text) {
    if (text == "guest") return OrgRole::guest;
    if (text == "member") return OrgRole::member;
    if (text == "admin") return OrgRole::admin;
    if (text == "owner") return OrgRole::owner;
    return std::nullopt;
}

Role access_role(OrgRole role) {
    switch (role) {
        case OrgRole::guest: return Role::read;
        case OrgRole::member: return Role::write;
        case OrgRole::admin:
        case OrgRole::owner: return Role::admin;
    }
    return Role::read;
}

Viewer Viewer::without_org(const Uuid& user, bool instance_admin) {
    return Viewer{.user_id = user, .org_id = {}, .org_role = {}, .role = Role::view,
                  .instance_admin = instance_admin};
}

Viewer Viewer::in_org(const Uuid& user, const Uuid& org, OrgRole role, bool instance_admin) {
    return Viewer{.user_id = user, .org_id = org, .org_role = role, .role = access_role(role),
                  .instance_admin = instance_admin};
}

}  // namespace nubo::orgs
