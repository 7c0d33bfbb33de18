#pragma once
// The people store's reads of who a person is: their live memberships, their viewer (settling the
// active organisation on the way, joining the default organisation when they belong nowhere),
// and the members of an organisation.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/role.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db

namespace nubo::orgs {

// The organisation every installation has.
inline constexpr Uuid kDefaultOrg = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};

struct Membership {
    Uuid org_id{};
    std::string role;  // the stored role text

    static Membership from_row(const core::db::Row& row);
};

// Memberships in organisations that are not suspended, oldest first (ties: smaller org id).
Result<std::vector<Membership>> live_memberships_in(core::db::Session& s, const Uuid& user);

// Makes a person without any membership a member of the default organisation: the first person
// of the installation its owner and instance admin, everybody after a guest. Safe to repeat. Its
// lock is held to the end of the caller's transaction.
Result<void> auto_join_in(core::db::Session& s, const Uuid& user);

// The caller's viewer. A user id without a users row gets a viewer without organisation and
// nothing is written.
Result<orgs::Viewer> resolve_viewer_in(core::db::Session& s, const Uuid& user);

// The members of an organisation, ordered by name (nameless last), then e-mail.
Result<std::vector<orgs::Person>> org_members_in(core::db::Session& s, const Uuid& org);

// Whether a users row has that id.
Result<bool> user_exists_in(core::db::Session& s, const Uuid& user);

// How a person is named in a message or a prompt: their name, else their whole e-mail; none when
// the person does not exist or has neither.
Result<std::optional<std::string>> user_display_name_in(core::db::Session& s, const Uuid& user);

}  // namespace nubo::orgs
