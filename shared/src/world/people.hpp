#pragma once
// The people store's reads of who a person is: their live memberships, their viewer (settling the
// active organisation on the way, joining the default organisation when they belong nowhere),
// and the members of an organisation.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/role.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <string>
#include <vector>

namespace nubo::world {

class WorldStore;

// The organisation every installation has.
inline constexpr Uuid kDefaultOrg = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};

struct Membership {
    Uuid org_id{};
    std::string role;  // the stored role text
};

// Memberships in organisations that are not suspended, oldest first (ties: smaller org id).
core::Task<Result<std::vector<Membership>>> live_memberships(const WorldStore& store, Uuid user);

// Makes a person without any membership a member of the default organisation: the first person
// of the installation its owner and instance admin, everybody after a guest. Safe to repeat.
core::Task<Result<void>> auto_join(const WorldStore& store, Uuid user);

// The caller's viewer. A user id without a users row gets a viewer without organisation and
// nothing is written.
core::Task<Result<orgs::Viewer>> resolve_viewer(const WorldStore& store, Uuid user);

// The members of an organisation, ordered by name (nameless last), then e-mail.
core::Task<Result<std::vector<orgs::Person>>> people_in(const WorldStore& store, Uuid org);

}  // namespace nubo::world
