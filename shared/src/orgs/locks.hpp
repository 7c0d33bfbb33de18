#pragma once
// The locks that store operations take on an organisation, inside their own transaction, held
// until it ends: always the membership lock first, then the row.
#include "core/error.hpp"
#include "core/uuid.hpp"

namespace nubo::core::db {
class Session;
}

namespace nubo::orgs {

// The advisory lock every change of the organisation's membership takes.
Result<void> lock_org_in(core::db::Session& s, const Uuid& org);

// lock_org_in, then a key-share lock on the organisation's row so that it cannot be deleted under
// the caller. False when there is no such organisation (the advisory lock is held all the same).
Result<bool> lock_org_parent_in(core::db::Session& s, const Uuid& org);

}  // namespace nubo::orgs
