// Tool servers and skills: the organisation's catalogue, attaching entries to agents, and what one
// agent gets; paths relative to "/api". Every refusal is a bare status, and tool-server definitions
// leave only masked.
#include "api/src/routes/kit.hpp"

#include "api/src/access/roles.hpp"
#include "api/src/auth/auth.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/world/agent_load.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agent_visibility.hpp"
#include "shared/src/environment/entries.hpp"
#include "shared/src/environment/secret_refs.hpp"
#include "shared/src/kit/mcp_servers.hpp"
#include "shared/src/kit/sealed_definition.hpp"
#include "shared/src/kit/skills.hpp"
#include "shared/src/orgs/role.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nubo::routes::kit {

namespace {

using api::ApiResult;
using nlohmann::json;
using world::bare;
using world::internal;

constexpr std::string_view kReservedName = "world";

std::vector<nubo::kit::McpServerEntry> masked(std::vector<nubo::kit::McpServerEntry> list) {
    for (auto& entry : list) entry = entry.masked();
    return list;
}

// The agent an install names, when the caller may see it in their organisation; else 404.
core::Task<ApiResult<agents::WorldAgent>> named_agent(const api::AppState& state, const orgs::Viewer& viewer,
                                                      const Uuid& id) {
    auto agent = co_await world::load(state, id);
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    if (!agents::listed_for(viewer, *agent)) co_return std::unexpected(api::status(404));
    co_return std::move(*agent);
}

// ---- Tool servers ----

struct InstallMcp {
    std::string name;
    json definition;
    bool global = false;
    std::optional<Uuid> agent_id;

    static InstallMcp read_json(core::json::Reader& r) {
        InstallMcp m;
        m.name = r.required<std::string>("name");
        m.definition = r.required<json>("definition");
        m.global = r.optional<bool>("global").value_or(false);
        m.agent_id = r.optional<Uuid>("agent_id");
        return m;
    }
};

core::Task<ApiResult<>> list_mcp_servers(const api::AppState& state, Ext<orgs::Viewer> viewer) {
    std::optional<Uuid> org = viewer->org_id;
    auto list = co_await state.store.transact(nubo::kit::list_mcp_servers_in, org);
    if (!list) co_return std::unexpected(internal(list.error()));
    co_return Response::json_text(world::records_text(masked(std::move(*list))));
}

core::Task<ApiResult<>> install_mcp_server(const api::AppState& state, Ext<orgs::Viewer> viewer,
                                           Json<InstallMcp> body) {
    const auto& req = *body;
    std::string name(core::text::trim(req.name));
    if (name.empty() || name == kReservedName) co_return std::unexpected(api::status(400));
    if (!environment::validate_mcp_transport(req.definition)) co_return std::unexpected(api::status(400));
    auto references = environment::secret_reference_names(req.definition);
    if (!references) co_return std::unexpected(api::status(400));

    // An install links only an agent the caller can see in their own organisation.
    std::optional<agents::WorldAgent> agent;
    if (req.agent_id) {
        auto found = co_await named_agent(state, *viewer, *req.agent_id);
        if (!found) co_return std::unexpected(std::move(found.error()));
        agent = std::move(*found);
    }
    if (!references->empty()) {
        if (req.global || !agent) co_return std::unexpected(api::status(400));
        if (agent->owner_user_id != viewer->user_id) co_return std::unexpected(api::status(400));
        auto granted = co_await state.store.transact(environment::environment_names_for_agent_in, agent->id);
        if (!granted) co_return std::unexpected(internal(granted.error()));
        for (const auto& wanted : *references)
            if (std::ranges::find(*granted, wanted) == granted->end()) co_return std::unexpected(api::status(400));
    }

    auto sealed = nubo::kit::seal_definition(req.definition);
    if (!sealed) {
        if (sealed.error().is_refusal()) co_return std::unexpected(api::status(400));
        co_return std::unexpected(internal(sealed.error()));
    }
    std::string scope = req.global ? "global" : "agent";
    std::optional<Uuid> creator = viewer->user_id;
    std::optional<Uuid> org = viewer->org_id;
    auto entry = co_await state.store.transact(nubo::kit::upsert_mcp_server_in, name, *sealed, scope, creator, org);
    if (!entry) co_return std::unexpected(internal(entry.error()));
    if (agent) {
        auto linked = co_await state.store.transact(nubo::kit::attach_mcp_server_in, agent->id, entry->id, true);
        if (!linked) co_return std::unexpected(internal(linked.error()));
    }
    co_return Response::json_text(core::json::to_text(entry->masked()), 201);
}

core::Task<ApiResult<>> delete_mcp_server(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> id) {
    std::optional<Uuid> org = viewer->org_id;
    auto deleted = co_await state.store.transact(nubo::kit::delete_mcp_server_in, *id, org);
    if (!deleted) co_return std::unexpected(internal(deleted.error()));
    if (!*deleted) co_return std::unexpected(api::status(404));
    co_return Response::empty(204);
}

core::Task<ApiResult<>> attach_mcp(const api::AppState& state, Ext<orgs::Role> role, Path<Uuid, Uuid> ids) {
    const Uuid agent_id = ids.get<0>(), server_id = ids.get<1>();
    auto agent = co_await world::load(state, agent_id);
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    std::optional<Uuid> org = agent->org_id;
    auto use = co_await state.store.transact(nubo::kit::mcp_server_use_in, server_id, org);
    if (!use) co_return std::unexpected(internal(use.error()));
    if (!*use) co_return std::unexpected(api::status(403));
    bool allowed = nubo::kit::usable_by(**use, agent->owner_user_id) || *role >= orgs::Role::admin;
    // References name the keys of the agent's owner: only an entry that owner made may use them.
    bool foreign_keys = environment::holds_reference((*use)->definition) &&
                        (!(*use)->created_by || (*use)->created_by != agent->owner_user_id);
    if (!allowed || foreign_keys) co_return std::unexpected(api::status(403));
    auto linked = co_await state.store.transact(nubo::kit::attach_mcp_server_in, agent_id, server_id, true);
    if (!linked) co_return std::unexpected(internal(linked.error()));
    co_return Response::empty(204);
}

core::Task<ApiResult<>> detach_mcp(const api::AppState& state, Path<Uuid, Uuid> ids) {
    const Uuid agent_id = ids.get<0>(), server_id = ids.get<1>();
    auto unlinked = co_await state.store.transact(nubo::kit::attach_mcp_server_in, agent_id, server_id, false);
    if (!unlinked) co_return std::unexpected(internal(unlinked.error()));
    co_return Response::empty(204);
}

struct Kit {
    std::vector<nubo::kit::McpServerEntry> mcp_servers;
    std::vector<nubo::kit::SkillEntry> skills;
};

Result<Kit> kit_in(core::db::Session& s, Uuid agent) {
    return Kit{NUBO_TRY(nubo::kit::mcp_servers_for_in(s, agent)), NUBO_TRY(nubo::kit::skills_for_in(s, agent))};
}

core::Task<ApiResult<>> agent_kit(const api::AppState& state, Path<Uuid> id) {
    auto kit = co_await state.store.transact(kit_in, *id);
    if (!kit) co_return std::unexpected(internal(kit.error()));
    std::string out;
    core::json::ObjectWriter w(out);
    w.raw("mcp_servers", world::records_text(masked(std::move(kit->mcp_servers)))).raw("skills", world::records_text(kit->skills));
    w.close();
    co_return Response::json_text(std::move(out));
}

// ---- Skills ----

struct InstallSkill {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> body;
    std::optional<std::string> source_url;
    bool global = false;
    std::optional<Uuid> agent_id;

    static InstallSkill read_json(core::json::Reader& r) {
        InstallSkill k;
        k.name = r.optional<std::string>("name");
        k.description = r.optional<std::string>("description");
        k.body = r.optional<std::string>("body");
        k.source_url = r.optional<std::string>("source_url");
        k.global = r.optional<bool>("global").value_or(false);
        k.agent_id = r.optional<Uuid>("agent_id");
        return k;
    }
};

core::Task<ApiResult<>> list_skills(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Role> role) {
    auto viewer = co_await access::viewer_for(state, user->id);
    if (!viewer) co_return std::unexpected(internal(viewer.error()));
    std::optional<Uuid> person = user->id;
    std::optional<Uuid> org = viewer->org_id;
    bool sees_all = *role >= orgs::Role::admin;
    auto list = co_await state.store.transact(nubo::kit::visible_skills_in, person, sees_all, org);
    if (!list) co_return std::unexpected(internal(list.error()));
    co_return Response::json_text(world::records_text(*list));
}

core::Task<ApiResult<>> install_skill(const api::AppState& state, Ext<orgs::Viewer> viewer, Json<InstallSkill> body) {
    const auto& req = *body;
    nubo::kit::SkillMarkdown parsed;
    if (req.body) {
        parsed = nubo::kit::parse_skill_markdown(*req.body);
    } else if (req.source_url) {
        auto fetched = co_await nubo::kit::fetch_skill(*req.source_url);
        if (!fetched) {
            core::log::warn(world::kLogTarget, "skill fetch failed", {{"error", fetched.error().what()}});
            co_return std::unexpected(api::status(502));
        }
        parsed = std::move(*fetched);
    } else {
        co_return std::unexpected(api::status(400));
    }
    std::string name(core::text::trim(req.name ? *req.name : parsed.name.value_or("")));
    if (name.empty() || core::text::trim(parsed.body).empty()) co_return std::unexpected(api::status(400));

    std::optional<agents::WorldAgent> agent;
    if (req.agent_id) {
        auto found = co_await named_agent(state, *viewer, *req.agent_id);
        if (!found) co_return std::unexpected(std::move(found.error()));
        agent = std::move(*found);
    }
    nubo::kit::NewSkill skill{
        .name = name,
        .description = req.description ? *req.description : parsed.description.value_or(""),
        .body = std::move(parsed.body),
        .source_url = req.source_url,
        .scope = req.global ? "global" : "agent",
    };
    std::optional<Uuid> creator = viewer->user_id;
    std::optional<Uuid> org = viewer->org_id;
    auto entry = co_await state.store.transact(nubo::kit::upsert_skill_in, skill, creator, org);
    if (!entry) co_return std::unexpected(internal(entry.error()));
    if (agent) {
        auto linked = co_await state.store.transact(nubo::kit::attach_skill_in, agent->id, entry->id, true);
        if (!linked) co_return std::unexpected(internal(linked.error()));
    }
    co_return Response::json_text(core::json::to_text(*entry), 201);
}

core::Task<ApiResult<>> delete_skill(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> id) {
    std::optional<Uuid> org = viewer->org_id;
    auto deleted = co_await state.store.transact(nubo::kit::delete_skill_in, *id, org);
    if (!deleted) co_return std::unexpected(internal(deleted.error()));
    if (!*deleted) co_return std::unexpected(api::status(404));
    co_return Response::empty(204);
}

core::Task<ApiResult<>> attach_skill(const api::AppState& state, Ext<orgs::Role> role, Path<Uuid, Uuid> ids) {
    const Uuid agent_id = ids.get<0>(), skill_id = ids.get<1>();
    auto agent = co_await world::load(state, agent_id);
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    std::optional<Uuid> owner = agent->owner_user_id;
    std::optional<Uuid> org = agent->org_id;
    bool sees_all = *role >= orgs::Role::admin;
    auto visible = co_await state.store.transact(nubo::kit::visible_skills_in, owner, sees_all, org);
    if (!visible) co_return std::unexpected(internal(visible.error()));
    auto found = std::ranges::find_if(*visible, [&](const nubo::kit::SkillEntry& k) { return k.id == skill_id; });
    if (found == visible->end() || nubo::kit::notes_skill(found->name)) co_return std::unexpected(api::status(403));
    auto linked = co_await state.store.transact(nubo::kit::attach_skill_in, agent_id, skill_id, true);
    if (!linked) co_return std::unexpected(internal(linked.error()));
    co_return Response::empty(204);
}

core::Task<ApiResult<>> detach_skill(const api::AppState& state, Path<Uuid, Uuid> ids) {
    const Uuid agent_id = ids.get<0>(), skill_id = ids.get<1>();
    auto unlinked = co_await state.store.transact(nubo::kit::attach_skill_in, agent_id, skill_id, false);
    if (!unlinked) co_return std::unexpected(internal(unlinked.error()));
    co_return Response::empty(204);
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<list_mcp_servers>("/world/mcp-servers", state);
    r.post<install_mcp_server>("/world/mcp-servers", state);
    r.del<delete_mcp_server>("/world/mcp-servers/{id}", state);
    r.get<list_skills>("/world/skills", state);
    r.post<install_skill>("/world/skills", state);
    r.del<delete_skill>("/world/skills/{id}", state);
    r.get<agent_kit>("/world/agents/{id}/kit", state);
    r.post<attach_mcp>("/world/agents/{id}/mcp-servers/{server_id}", state);
    r.del<detach_mcp>("/world/agents/{id}/mcp-servers/{server_id}", state);
    r.post<attach_skill>("/world/agents/{id}/skills/{skill_id}", state);
    r.del<detach_skill>("/world/agents/{id}/skills/{skill_id}", state);
}

}  // namespace nubo::routes::kit
