#include "shared/src/orgs/members.hpp"

#include "core/db/session.hpp"

#include <nlohmann/json.hpp>

namespace nubo::orgs {

Result<bool> add_member(core::db::Tx& tx, const Uuid& org, const Uuid& user, OrgRole role,
                        const std::optional<Uuid>& invited_by, std::string_view via) {
    auto added = NUBO_TRY(tx.exec(
        "INSERT INTO org_members (org_id, user_id, role, invited_by) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (org_id, user_id) DO NOTHING",
        org, user, std::string(org_role_name(role)), invited_by));
    if (added != 1) return false;
    NUBO_TRY(tx.exec("INSERT INTO channel_members (channel_id, member_kind, member_id)\n"
                     "SELECT id, 'user', $2 FROM channels WHERE org_id = $1 AND kind = 'channel' AND lower(name) = "
                     "'general'\n"
                     "ON CONFLICT DO NOTHING",
                     org, user));
    nlohmann::json detail = {{"role", org_role_name(role)}, {"via", via}};
    NUBO_TRY(audit_in(tx, org, invited_by ? invited_by : std::optional<Uuid>(user), "member.joined",
                      core::to_string(user), detail));
    return true;
}

Result<void> audit_in(core::db::Tx& tx, const Uuid& org, const std::optional<Uuid>& actor, std::string_view action,
                      const std::optional<std::string>& target, const nlohmann::json& detail) {
    NUBO_TRY(tx.exec(
        "INSERT INTO org_audit (org_id, actor_user_id, action, target, detail) VALUES ($1, $2, $3, $4, $5)", org,
        actor, std::string(action), target, detail));
    return {};
}

}  // namespace nubo::orgs
