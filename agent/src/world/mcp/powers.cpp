// Powers and reach: what the calling agent may do, and which agents a tool argument may name.
#include "agent/src/world/mcp/server.hpp"

#include "core/db/session.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/orgs/people.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace nubo::mcp {

namespace {

// Held by nobody on a device that someone else shared.
constexpr std::array<std::string_view, 5> kOwnDevicePowers = {"govern", "people", "manage_powers", "manage_agents",
                                                              "install"};
constexpr std::string_view kNoOwner = "this agent has no owner, so it cannot do that";
constexpr std::string_view kNotYours = "you can only manage your own agents";
constexpr std::string_view kNoStore = "this tool server has no world to act in";

bool same_owner(const agents::WorldAgent& a, const agents::WorldAgent& b) {
    return a.owner_user_id && b.owner_user_id && *a.owner_user_id == *b.owner_user_id;
}

}  // namespace

bool Server::can(std::string_view power) const {
    if (shared_device && std::ranges::find(kOwnDevicePowers, power) != kOwnDevicePowers.end()) return false;
    return agent.has_power(power);
}

Result<void> Server::require(std::string_view power) const {
    if (can(power)) return {};
    return fail(fmt::format(
        "you do not have the {} power; the person you work for, or an agent with manage_powers, can grant it", power));
}

Result<Uuid> Server::owner() const {
    if (!agent.owner_user_id) return fail(std::string(kNoOwner));
    return *agent.owner_user_id;
}

std::pair<std::optional<Uuid>, std::optional<Uuid>> Server::session_scope() const {
    if (agent.owner_user_id && can("oversee")) return {std::nullopt, agent.owner_user_id};
    return {agent.id, std::nullopt};
}

Result<bool> Server::admin_reach_in(core::db::Session& s) const {
    if (!agent.is_main || !agent.owner_user_id) return false;
    auto role = orgs::role_in_org_in(s, agent.org_id, *agent.owner_user_id);
    // A failed look-up reaches no further than the agent's own.
    return role && *role && **role >= orgs::OrgRole::admin;
}

Result<agents::WorldAgent> Server::agent_in(core::db::Session& s, std::string_view reference) const {
    auto unknown = [&] { return fail(fmt::format("no agent called {}; use world_agents to see who exists", reference)); };
    auto found = NUBO_TRY(agents::find_agent_in(s, reference, agent.org_id));
    if (!found) return unknown();
    if (found->visibility == "public" || same_owner(*found, agent) || NUBO_TRY(admin_reach_in(s)))
        return std::move(*found);
    return unknown();
}

core::Task<Result<agents::WorldAgent>> Server::resolve_agent(std::string reference) const {
    auto store = world();
    if (!store) co_return std::unexpected(std::move(store.error()));
    const Server* self = this;
    auto find = [](core::db::Session& s, const Server* server, const std::string& ref) { return server->agent_in(s, ref); };
    co_return co_await (*store)->transact(find, self, std::move(reference));
}

Result<agents::WorldAgent> Server::managed_agent_in(core::db::Session& s, std::string_view reference) const {
    auto found = NUBO_TRY(agent_in(s, reference));
    if (found.id != agent.id && !same_owner(found, agent)) return fail(std::string(kNotYours));
    return found;
}

Result<agents::WorldAgent> Server::other_managed_in(core::db::Session& s,
                                                    const std::optional<std::string>& reference) const {
    if (!reference) return agent;
    auto found = NUBO_TRY(managed_agent_in(s, *reference));
    if (found.id == agent.id) return agent;
    NUBO_TRY(require("manage_agents"));
    return found;
}

Result<const world::WorldStore*> Server::world() const {
    if (!store) return fail(std::string(kNoStore));
    return &*store;
}

}  // namespace nubo::mcp
