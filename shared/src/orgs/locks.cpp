#include "shared/src/orgs/locks.hpp"

#include "core/db/session.hpp"

#include <string_view>

namespace nubo::orgs {

namespace {

constexpr std::string_view kLockMembers = "SELECT pg_advisory_xact_lock(hashtext('world_org_members:' || $1::text))";
constexpr std::string_view kLockRow = "SELECT id FROM orgs WHERE id = $1 FOR KEY SHARE";

}  // namespace

Result<void> lock_org_in(core::db::Session& s, const Uuid& org) {
    NUBO_TRY(s.exec(kLockMembers, org));
    return {};
}

Result<bool> lock_org_parent_in(core::db::Session& s, const Uuid& org) {
    NUBO_TRY(lock_org_in(s, org));
    auto row = NUBO_TRY(s.query_opt(kLockRow, org));
    return row.has_value();
}

}  // namespace nubo::orgs
