#pragma once
// The access level that an organisation role gives, and the people of an organisation as routes list them.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Row;
}

namespace nubo::orgs {

// Compared by rank: view < read < write < admin.
enum class Role : std::uint8_t { view = 0, read = 1, write = 2, admin = 3 };

// "view", "read", "write", "admin".
std::string_view role_name(Role role);

// One member of an organisation, as the people queries read it.
struct Person {
    Uuid id;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> world_role;  // the member's access level as text
    std::optional<Timestamp> avatar_at;

    static Person from_row(const core::db::Row& row);
};

}  // namespace nubo::orgs
