#pragma once
// Who a person is in the world: their live memberships, their role in one organisation, their
// viewer (settling the active organisation on the way, joining the default organisation when they
// belong nowhere), and the people of an organisation.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/role.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <optional>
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
    OrgRole role = OrgRole::guest;
};

// Memberships in organisations that are not suspended, oldest first (ties: the smaller
// organisation id). A role text outside the four counts as no membership, as in role_in_org_in.
Result<std::vector<Membership>> live_memberships_in(core::db::Session& s, const Uuid& user);

// The person's role in the organisation: none without an organisation (no query is made), when
// they are no member, when it is suspended, or when the stored text is none of the four.
Result<std::optional<OrgRole>> role_in_org_in(core::db::Session& s, const std::optional<Uuid>& org,
                                              const Uuid& user);
// A live member with one of the four roles.
Result<bool> is_org_member_in(core::db::Session& s, const Uuid& org, const Uuid& user);
// The person's stored active organisation while they are still a member of it.
Result<std::optional<Uuid>> active_org_in(core::db::Session& s, const Uuid& user);

// Makes a person without any membership (in any organisation, suspended or not) a member of the
// default organisation while it is live: the first person of the installation its owner and
// instance admin, everybody after a guest; their active organisation becomes the default one.
// Safe to repeat. Its installation-wide lock is held to the end of the caller's transaction, so
// two people joining at once take turns. The roster sits above this folder: the access layer
// makes sure of the person's main agent there once the join has committed.
Result<void> auto_join_in(core::db::Session& s, const Uuid& user);

// The caller's viewer. A user id without a users row gets a viewer without organisation and
// nothing is written; a person with no live membership is auto-joined first. The stored active
// organisation is kept while it is a live membership, else the oldest live one is chosen and
// stored, bringing along the main agent recorded on that membership.
Result<Viewer> resolve_viewer_in(core::db::Session& s, const Uuid& user);

// The members of an organisation (suspended or not), ordered by name (nameless last), then e-mail.
Result<std::vector<Person>> people_in(core::db::Session& s, const Uuid& org);

}  // namespace nubo::orgs
