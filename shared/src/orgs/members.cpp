#include "shared/src/orgs/members.hpp"

#include "core/db/session.hpp"

#include <nlohmann/json.hpp>

namespace nubo::orgs {

namespace {

constexpr std::string_view kAddMember = R"sql(
    INSERT INTO org_members (org_id, user_id, role, invited_by) VALUES ($1, $2, $3, $4)
    ON CONFLICT (org_id, user_id) DO NOTHING)sql";

constexpr std::string_view kJoinGeneral = R"sql(
    INSERT INTO channel_members (channel_id, member_kind, member_id)
    SELECT id, 'user', $2 FROM channels WHERE org_id = $1 AND kind = 'channel' AND lower(name) = 'general'
    ON CONFLICT DO NOTHING)sql";

constexpr std::string_view kAudit = R"sql(
    INSERT INTO org_audit (org_id, actor_user_id, action, target, detail) VALUES ($1, $2, $3, $4, $5))sql";

}  // namespace

Result<bool> add_member_in(core::db::Session& s, const Uuid& org, const Uuid& user, OrgRole role,
                           const std::optional<Uuid>& invited_by, std::string_view via) {
    auto added = NUBO_TRY(s.exec(kAddMember, org, user, std::string(org_role_name(role)), invited_by));
    if (added != 1) return false;
    NUBO_TRY(s.exec(kJoinGeneral, org, user));
    nlohmann::json detail = {{"role", org_role_name(role)}, {"via", via}};
    NUBO_TRY(audit_in(s, org, invited_by ? invited_by : std::optional<Uuid>(user), "member.joined",
                      core::to_string(user), detail));
    return true;
}

Result<void> audit_in(core::db::Session& s, const Uuid& org, const std::optional<Uuid>& actor, std::string_view action,
                      const std::optional<std::string>& target, const nlohmann::json& detail) {
    NUBO_TRY(s.exec(kAudit, org, actor, std::string(action), target, detail));
    return {};
}

}  // namespace nubo::orgs
