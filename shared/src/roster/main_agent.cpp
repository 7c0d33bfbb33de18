#include "shared/src/roster/main_agent.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/orgs/locks.hpp"
#include "shared/src/roster/agent_create.hpp"
#include "shared/src/roster/handles.hpp"
#include "shared/src/agents/agent_lookups.hpp"

#include <string>

namespace nubo::roster {

namespace {

using core::db::Session;

constexpr std::size_t kAgentHandleChars = 24;
constexpr std::size_t kOrgHandleChars = 16;

constexpr std::string_view kRecordIfNone = R"sql(
    UPDATE org_members SET main_agent_id = $3 WHERE org_id = $2 AND user_id = $1 AND main_agent_id IS NULL)sql";

// The person's own main agent comes first, then the oldest main agent of their memberships.
constexpr std::string_view kMainElsewhere = R"sql(
    SELECT a.id, a.slug FROM agent_profiles a JOIN users pu ON pu.id = $1
     WHERE a.owner_user_id = $1 AND a.org_id <> $2
       AND (a.id = pu.main_agent_id
            OR EXISTS (SELECT 1 FROM org_members pm WHERE pm.user_id = $1 AND pm.main_agent_id = a.id))
     ORDER BY COALESCE(a.id = pu.main_agent_id, false) DESC, a.created_at
     LIMIT 1)sql";

constexpr std::string_view kOrgHandle = "SELECT slug FROM orgs WHERE id = $1";

// Only the persona comes along: no skills, tool servers, notes, keys, sessions, device or spending.
constexpr std::string_view kCopy = R"sql(
    INSERT INTO agent_profiles (slug, org_id, visibility, name, avatar_emoji, cli, model, persona, role, look, gear,
                                owner_user_id, tags, expertise, system_prompt_addendum)
    SELECT $1, $2, 'private', name, avatar_emoji, cli, model, persona, role, look, gear,
           owner_user_id, tags, expertise, system_prompt_addendum
      FROM agent_profiles WHERE id = $3
    RETURNING id)sql";

constexpr std::string_view kRecord = "UPDATE org_members SET main_agent_id = $3 WHERE org_id = $2 AND user_id = $1";

// The cut as a piece of a handle: lower-case letters, digits and single dashes inside.
std::string handle_piece(std::string_view cut) {
    std::string out;
    for (char c : core::text::lower_ascii(cut)) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep) {
            out += c;
        } else if (c == '-' && !out.empty() && out.back() != '-') {
            out += c;
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

// "<24 characters of the agent's handle>-<16 of the organisation's>", with the dashes at either
// cut trimmed so that the joint never doubles them.
std::string copy_handle_base(std::string_view agent_handle, std::string_view org_handle) {
    auto agent = handle_piece(core::text::first_chars(agent_handle, kAgentHandleChars));
    auto org = handle_piece(core::text::first_chars(org_handle, kOrgHandleChars));
    if (agent.empty() || org.empty()) return agent.empty() ? (org.empty() ? "agent" : org) : agent;
    return agent + "-" + org;
}

Result<std::string> free_copy_handle(Session& s, const std::string& base) {
    for (std::uint64_t n = 1;; ++n) {
        auto candidate = n == 1 ? base : base + "-" + std::to_string(n);
        auto handle = normalize_handle(candidate);
        if (!handle || *handle != candidate) return fail("no handle could be made for the copy of the main agent");
        if (!NUBO_TRY(slug_taken_in(s, candidate))) return candidate;
    }
}

}  // namespace

Result<std::optional<Uuid>> ensure_main_agent_in(Session& s, const Uuid& user, const Uuid& org) {
    auto member = NUBO_TRY(agents::member_main_agent_in(s, user, org));
    if (member && !*member) {
        // A person's first requests come together: the membership lock lets one of them make the
        // copy and the others find it, instead of failing on its handle or leaving a stray copy.
        NUBO_TRY(orgs::lock_org_in(s, org));
        member = NUBO_TRY(agents::member_main_agent_in(s, user, org));
    }
    if (!member) return std::optional<Uuid>{};
    if (auto chosen = *member) {
        NUBO_TRY(s.exec(kRecordIfNone, user, org, *chosen));
        return chosen;
    }

    auto source = NUBO_TRY(s.query_opt(kMainElsewhere, user, org));
    if (!source) return std::optional<Uuid>{};
    auto org_handle = NUBO_TRY(s.query_scalar<std::string>(kOrgHandle, org));
    auto handle = NUBO_TRY(free_copy_handle(s, copy_handle_base(source->get<std::string>("slug"), org_handle)));
    auto copy = NUBO_TRY(s.query_scalar<Uuid>(kCopy, handle, org, source->get<Uuid>("id")));
    NUBO_TRY(s.exec(kRecord, user, org, copy));
    place_on_default_device_in(s, copy);
    return std::optional<Uuid>(copy);
}

}  // namespace nubo::roster
