#include "shared/src/orgs/role.hpp"

#include "core/db/row.hpp"

namespace nubo::orgs {

std::string_view role_name(Role role) {
    switch (role) {
        case Role::view: return "view";
        case Role::read: return "read";
        case Role::write: return "write";
        case Role::admin: return "admin";
    }
    return "view";
}

Person Person::from_row(const core::db::Row& row) {
    return Person{
        .id = row.get<Uuid>("id"),
        .name = row.get_opt<std::string>("name"),
        .email = row.get_opt<std::string>("email"),
        .world_role = row.get_opt<std::string>("world_role"),
        .avatar_at = row.get_opt<Timestamp>("avatar_at"),
    };
}

}  // namespace nubo::orgs
