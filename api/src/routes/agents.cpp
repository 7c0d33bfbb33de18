// Agents: listing, reading, creating, forking, changing and deleting them, their context, usage
// and event subscriptions, and the catalogue of tool servers and skills they are given; paths
// relative to "/api". A route without its handler yet is bound to routes::not_built with the
// extractors its handler will take.
#include "api/src/routes/agents.hpp"

#include "api/src/access/agent_guard.hpp"
#include "api/src/auth/auth.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/kit.hpp"
#include "api/src/routes/not_built.hpp"
#include "api/src/routes/world/agent_load.hpp"
#include "api/src/routes/world/agent_update.hpp"
#include "api/src/routes/world/agent_view.hpp"
#include "api/src/routes/world/backend_checks.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/db/session.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agent_visibility.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/context/requests.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/expertise/tags.hpp"
#include "shared/src/orgs/users.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/roster/agent_create.hpp"
#include "shared/src/roster/agent_status.hpp"
#include "shared/src/roster/fork.hpp"
#include "shared/src/roster/handles.hpp"
#include "shared/src/roster/spend.hpp"
#include "shared/src/runners/moves.hpp"
#include "shared/src/runs/run_endings.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/schedules/schedules.hpp"
#include "shared/src/subscriptions/subscriptions.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace nubo::routes::agents {

namespace {

using api::ApiResult;
using nlohmann::json;
using world::bare;
using world::internal;
using world::reject;

constexpr std::string_view kDefaultAvatar = "\xF0\x9F\xA6\x8A";  // fox
constexpr std::string_view kOmpModel = "fal/kimi-k3";
constexpr std::size_t kMostForkNameChars = 60;
constexpr std::string_view kForkSuffix = " Jr";

// The request's inbox items say where they came from.
const json kFromApi = {{"origin", "api"}};

Response json_record(const auto& record, int status = 200) {
    return Response::json_text(core::json::to_text(record), status);
}

template <class T>
Response json_records(const std::vector<T>& records) {
    return Response::json_text(world::records_text(records));
}

core::Task<ApiResult<void>> emit(const api::AppState& state, events::NewEvent event) {
    std::optional<events::InboxRequest> no_inbox;
    auto done = co_await state.store.transact(events::emit_in, event, no_inbox);
    if (!done) co_return std::unexpected(internal(done.error()));
    co_return ApiResult<void>{};
}

// The first free handle for a name: its slug, then the slug with -2, -3, ...
core::Task<ApiResult<std::string>> free_handle(const api::AppState& state, std::string_view name) {
    std::string base = roster::slugify(name);
    auto handle = co_await state.store.transact(roster::free_handle_in, base);
    if (!handle) co_return std::unexpected(internal(handle.error()));
    co_return std::move(*handle);
}

// ---- Listing and reading ----

struct Listed {
    std::vector<nubo::agents::WorldAgent> agents;
    std::map<Uuid, runners::InPlaceSwitch> switches;
    std::map<Uuid, std::pair<double, std::int64_t>> costs;
};

Result<Listed> listed_in(core::db::Session& s, orgs::Viewer viewer) {
    Listed out;
    for (auto& agent : NUBO_TRY(nubo::agents::list_agents_in(s, viewer.org_id)))
        if (nubo::agents::listed_for(viewer, agent)) out.agents.push_back(std::move(agent));
    std::vector<Uuid> ids;
    for (const auto& a : out.agents) ids.push_back(a.id);
    for (auto& sw : NUBO_TRY(runners::in_place_switches_in(s, ids))) out.switches.insert_or_assign(sw.agent_id, std::move(sw));
    out.costs = NUBO_TRY(roster::agent_costs_in(s, ids));
    return out;
}

core::Task<ApiResult<>> list_agents(const api::AppState& state, Ext<orgs::Viewer> viewer) {
    orgs::Viewer who = *viewer;
    auto listed = co_await state.store.transact(listed_in, who);
    if (!listed) co_return std::unexpected(internal(listed.error()));
    std::vector<world::AgentView> views;
    for (auto& agent : listed->agents) {
        auto cost = listed->costs.find(agent.id);
        auto sw = listed->switches.find(agent.id);
        auto [dollars, tokens] = cost == listed->costs.end() ? std::pair<double, std::int64_t>{0, 0} : cost->second;
        std::optional<runners::InPlaceSwitch> pending;
        if (sw != listed->switches.end()) pending = sw->second;
        views.push_back(world::agent_view(std::move(agent), tokens, std::move(pending), dollars));
    }
    co_return json_records(views);
}

struct Detail {
    std::optional<runs::AgentSession> main_session;
    std::vector<schedules::AgentSchedule> schedules;
};

Result<Detail> detail_in(core::db::Session& s, Uuid agent) {
    return Detail{NUBO_TRY(runs::main_session_in(s, agent)), NUBO_TRY(schedules::list_agent_schedules_in(s, agent))};
}

core::Task<ApiResult<>> get_agent(const api::AppState& state, const Request& req, Path<Uuid> id) {
    auto agent = co_await world::load(state, *id, req.extension<access::AdmittedAgent>());
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    auto detail = co_await state.store.transact(detail_in, *id);
    if (!detail) co_return std::unexpected(internal(detail.error()));
    auto shown = co_await world::view(state, std::move(*agent));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    std::string out;
    core::json::ObjectWriter w(out);
    shown->write_json(w);
    w.field("main_session", detail->main_session).field("schedules", detail->schedules);
    w.close();
    co_return Response::json_text(std::move(out));
}

// ---- Creating ----

struct CreateAgent {
    std::string name;
    std::optional<std::string> persona;
    std::optional<std::string> cli;
    std::optional<std::string> model;
    std::optional<std::string> avatar_emoji;
    std::optional<json> look;
    std::optional<json> gear;
    std::optional<std::string> visibility;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> expertise;

    static CreateAgent read_json(core::json::Reader& r) {
        CreateAgent c;
        c.name = r.required<std::string>("name");
        c.persona = r.optional<std::string>("persona");
        c.cli = r.optional<std::string>("cli");
        c.model = r.optional<std::string>("model");
        c.avatar_emoji = r.optional<std::string>("avatar_emoji");
        c.look = r.optional<json>("look");
        c.gear = r.optional<json>("gear");
        c.visibility = r.optional<std::string>("visibility");
        c.tags = r.optional<std::vector<std::string>>("tags");
        c.expertise = r.optional<std::string>("expertise");
        return c;
    }
};

std::string default_model_for(const api::AppState& state, std::string_view cli) {
    if (cli == "omp") return std::string(kOmpModel);
    return state.config.default_model(cli);
}

core::Task<ApiResult<>> create_agent(const api::AppState& state, Ext<auth::UserId> user, Json<CreateAgent> body) {
    const auto& req = *body;
    if (req.cli == "opencode") {
        auto offered = co_await world::opencode_offered(state, user->id);
        if (!offered) co_return std::unexpected(std::move(offered.error()));
        if (!*offered) co_return std::unexpected(world::opencode_disabled());
    }
    std::string name(core::text::trim(req.name));
    std::string visibility = req.visibility.value_or("private");
    if (name.empty() || (visibility != "private" && visibility != "public")) co_return std::unexpected(api::status(400));
    auto handle = co_await free_handle(state, name);
    if (!handle) co_return std::unexpected(std::move(handle.error()));
    std::string cli = req.cli.value_or(state.config.default_backend());
    if (!backends::is_agent_cli(cli)) co_return std::unexpected(api::status(400));

    roster::NewAgent fresh{
        .slug = std::move(*handle),
        .name = name,
        .avatar_emoji = req.avatar_emoji.value_or(std::string(kDefaultAvatar)),
        .cli = cli,
        .model = req.model.value_or(default_model_for(state, cli)),
        .persona = req.persona,
        .look = req.look.value_or(json::object()),
        .gear = req.gear.value_or(json::object()),
        .visibility = visibility,
        .owner_user_id = user->id,
    };
    auto created = co_await state.store.transact(roster::create_agent_in, fresh);
    if (!created) co_return std::unexpected(internal(created.error()));
    if (!*created) co_return std::unexpected(api::status(400));
    auto agent = std::move(**created);

    auto tags = expertise::merge_tags({}, req.tags.value_or(std::vector<std::string>{}));
    std::optional<std::string> expertise;
    if (req.expertise && !core::text::trim(*req.expertise).empty())
        expertise = std::string(core::text::trim(*req.expertise));
    if (!tags.empty() || expertise) {
        auto set = co_await state.store.transact(roster::set_expertise_in, agent.id, tags, expertise);
        if (!set) co_return std::unexpected(internal(set.error()));
    }
    auto again = co_await state.store.transact(nubo::agents::get_agent_in, agent.id);
    if (!again) co_return std::unexpected(internal(again.error()));
    if (*again) agent = std::move(**again);

    auto event = events::NewEvent::make("agent.created");
    event.agent_id = agent.id;
    event.actor_user_id = user->id;
    event.payload = json{{"name", agent.name}, {"slug", agent.slug}};
    auto sent = co_await emit(state, std::move(event));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    auto shown = co_await world::view(state, std::move(agent));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    co_return json_record(*shown, 201);
}

// ---- Forking, deleting, tidying ----

struct ForkBody {
    std::optional<std::string> name;
    static ForkBody read_json(core::json::Reader& r) { return ForkBody{r.optional<std::string>("name")}; }
};

core::Task<ApiResult<>> fork_agent(const api::AppState& state, const Request& req, Ext<orgs::Viewer> viewer,
                                   Path<Uuid> id, OptionalJson<ForkBody> body) {
    auto source = co_await world::load(state, *id, req.extension<access::AdmittedAgent>());
    if (!source) co_return std::unexpected(bare(std::move(source.error())));
    std::string name;
    if (body.value && body.value->name)
        name = core::text::first_chars(core::text::trim(*body.value->name), kMostForkNameChars);
    if (name.empty()) name = source->name + std::string(kForkSuffix);
    auto handle = co_await free_handle(state, name);
    if (!handle) co_return std::unexpected(std::move(handle.error()));
    auto display = co_await state.store.transact(orgs::user_display_name_in, viewer->user_id);
    if (!display) co_return std::unexpected(internal(display.error()));

    roster::Forker forker{
        .user = viewer->user_id,
        .display_name = display->value_or("someone"),
        .sees_all_quests = viewer->role >= orgs::Role::admin,
        .sees_public_quests = viewer->role >= orgs::Role::write,
    };
    auto forked = co_await state.store.transact(roster::fork_agent_in, *id, *handle, name, forker);
    if (!forked) co_return std::unexpected(internal(forked.error()));
    if (!*forked) co_return std::unexpected(api::status(404));
    const auto fork = std::move(**forked);
    (void)co_await state.store.transact(
        [](core::db::Session& s, Uuid agent) -> Result<void> {
            roster::place_on_default_device_in(s, agent);
            return {};
        },
        fork.id);

    auto agent = co_await world::load(state, fork.id);
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    auto event = events::NewEvent::make("agent.created");
    event.agent_id = fork.id;
    event.actor_user_id = viewer->user_id;
    event.payload = json{{"name", agent->name},
                     {"slug", agent->slug},
                     {"created_by", forker.display_name},
                     {"forked_from", {{"id", core::to_string(source->id)}, {"name", source->name}}},
                     {"wanted_keys", fork.wanted_keys}};
    auto sent = co_await emit(state, std::move(event));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return json_record(*agent);
}

core::Task<ApiResult<>> delete_agent(const api::AppState& state, const Request& req, Ext<auth::UserId> user,
                                     Path<Uuid> id) {
    auto agent = co_await world::load(state, *id, req.extension<access::AdmittedAgent>());
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    if (agent->is_main) co_return std::unexpected(api::status(409));
    auto deleted = co_await state.store.transact(roster::delete_agent_in, *id);
    if (!deleted) co_return std::unexpected(internal(deleted.error()));
    auto event = events::NewEvent::make("agent.removed");
    event.actor_user_id = user->id;
    event.payload = json{{"agent_id", core::to_string(agent->id)}, {"name", agent->name}};
    auto sent = co_await emit(state, std::move(event));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    co_return Response::empty(204);
}

core::Task<ApiResult<>> tidy_agent(const api::AppState& state, const Request& req, Path<Uuid> id) {
    auto agent = co_await world::load(state, *id, req.extension<access::AdmittedAgent>());
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    std::optional<Uuid> only = *id;
    auto removed = co_await state.store.transact(runs::tidy_failed_turns_in, only, std::int32_t{0});
    if (!removed) co_return std::unexpected(internal(removed.error()));
    co_return Response::json(json{{"removed", *removed}});
}

// ---- Updating ----

core::Task<ApiResult<>> update_agent(const api::AppState& state, const Request& req, Ext<auth::UserId> user,
                                     Path<Uuid> id, Json<roster::AgentUpdate> body) {
    auto agent = co_await world::load(state, *id, req.extension<access::AdmittedAgent>());
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    auto allowed = co_await world::opencode_update_allowed(state, user->id, agent->id, *body);
    if (!allowed) co_return std::unexpected(std::move(allowed.error()));
    auto objection = co_await world::invalid_cli_switch(state, agent->id, *body);
    if (!objection) co_return std::unexpected(std::move(objection.error()));
    if (*objection) co_return std::unexpected(world::reject(400, "invalid_cli_switch", std::move(**objection)));
    auto shown = co_await world::apply_agent_update(state, user->id, *id, std::move(*body));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    co_return json_record(*shown);
}

// ---- Context ----

// A failure answered {"error": reason phrase}, as the context settings route answers them.
api::ApiError phrased(api::ApiError e) {
    switch (e.status) {
        case 403: e.error = "Forbidden"; break;
        case 404: e.error = "Not Found"; break;
        case 507: e.error = "Insufficient Storage"; break;
        default: e.error = "Internal Server Error"; break;
    }
    e.message.reset();
    return e;
}

bool owned_by_caller(const nubo::agents::WorldAgent& agent, const Uuid& user) {
    return agent.owner_user_id && *agent.owner_user_id == user;
}

core::Task<ApiResult<context::ContextView>> context_view(const api::AppState& state,
                                                         const nubo::agents::WorldAgent& agent) {
    nubo::agents::WorldAgent copy = agent;
    auto shown = co_await state.store.transact(context::context_view_in, copy);
    if (!shown) co_return std::unexpected(internal(shown.error()));
    co_return std::move(*shown);
}

// The announcement is a courtesy: its failure changes no answer.
core::Task<void> announce(const api::AppState& state, const nubo::agents::WorldAgent& agent) {
    (void)co_await context::announce_context(state.store, agent.id);
}

core::Task<ApiResult<>> agent_context(const api::AppState& state, const Request& req, Path<Uuid> id) {
    auto agent = co_await world::load(state, *id, req.extension<access::AdmittedAgent>());
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    auto shown = co_await context_view(state, *agent);
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    co_return json_record(*shown);
}

core::Task<ApiResult<>> update_context(const api::AppState& state, const Request& req, Ext<auth::UserId> user,
                                       Path<Uuid> id, Json<json> body) {
    auto agent = co_await world::load(state, *id, req.extension<access::AdmittedAgent>());
    if (!agent) co_return std::unexpected(phrased(std::move(agent.error())));
    if (!owned_by_caller(*agent, user->id)) co_return std::unexpected(phrased(api::status(403)));
    auto patch = context::parse_auto_patch(*body);
    if (!patch) co_return std::unexpected(api::refuse(400, patch.error()));
    auto current = co_await context_view(state, *agent);
    if (!current) co_return std::unexpected(phrased(std::move(current.error())));

    std::optional<std::int64_t> tokens = current->auto_context_tokens;
    if (patch->tokens == context::AutoPatch::Tokens::turn_off) tokens.reset();
    if (patch->tokens == context::AutoPatch::Tokens::set) {
        auto valid = context::valid_auto_tokens(patch->set_to, current->max_tokens);
        if (!valid) co_return std::unexpected(api::refuse(400, valid.error()));
        tokens = *valid;
    }
    std::string action(patch->action ? context::as_str(*patch->action) : std::string_view(current->auto_context_action));
    auto changed = co_await state.store.transact(context::set_auto_context_in, agent->id, tokens, action);
    if (!changed) co_return std::unexpected(phrased(internal(changed.error())));
    if (*changed) co_await announce(state, *agent);
    auto shown = co_await context_view(state, *agent);
    if (!shown) co_return std::unexpected(phrased(std::move(shown.error())));
    co_return json_record(*shown);
}

// The agent for one of the context requests: its owner only.
core::Task<ApiResult<nubo::agents::WorldAgent>> owned_agent(const api::AppState& state, const Request& req,
                                                            const Uuid& user, const Uuid& id) {
    auto agent = co_await world::load(state, id, req.extension<access::AdmittedAgent>());
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    if (!owned_by_caller(*agent, user)) co_return std::unexpected(api::status(403));
    co_return std::move(*agent);
}

core::Task<ApiResult<>> reset_context(const api::AppState& state, const Request& req, Ext<auth::UserId> user,
                                      Path<Uuid> id) {
    auto agent = co_await owned_agent(state, req, user->id, *id);
    if (!agent) co_return std::unexpected(std::move(agent.error()));
    auto queued = co_await state.store.transact(context::request_context_reset_in, agent->id, kFromApi);
    if (!queued) co_return std::unexpected(internal(queued.error()));
    co_return Response::json(json{{"queued", *queued}});
}

core::Task<ApiResult<>> reset_agent_context(const api::AppState& state, const Request& req, Ext<auth::UserId> user,
                                            Path<Uuid> id) {
    auto agent = co_await owned_agent(state, req, user->id, *id);
    if (!agent) co_return std::unexpected(std::move(agent.error()));
    if (agent->paused_reason)
        co_return Response::json(json{{"queued", false}, {"reason", context::kPausedRefusal}}, 409);
    auto queued = co_await state.store.transact(context::request_context_reset_in, agent->id, kFromApi);
    if (!queued) co_return std::unexpected(internal(queued.error()));
    if (!*queued) co_return Response::json(json{{"queued", false}, {"pending", true}});
    co_await announce(state, *agent);
    co_return Response::json(json{{"queued", true}, {"pending", false}}, 202);
}

core::Task<ApiResult<>> compact_context(const api::AppState& state, const Request& req, Ext<auth::UserId> user,
                                        Path<Uuid> id) {
    auto agent = co_await owned_agent(state, req, user->id, *id);
    if (!agent) co_return std::unexpected(std::move(agent.error()));
    auto asked = co_await state.store.transact(context::request_compact_in, *agent, kFromApi);
    if (!asked) co_return std::unexpected(internal(asked.error()));
    using Outcome = context::CompactRequest::Outcome;
    if (asked->outcome == Outcome::refused) {
        bool unsupported = context::compact_unsupported(asked->view.cli).has_value() && !agent->paused_reason;
        co_return Response::json(json{{"queued", false}, {"unsupported", unsupported}, {"reason", asked->reason}}, 409);
    }
    co_await announce(state, *agent);
    if (asked->outcome == Outcome::already_queued) co_return Response::json(json{{"queued", false}, {"pending", true}});
    co_return Response::json(json{{"queued", true}}, 202);
}

// ---- Usage ----

core::Task<ApiResult<>> agent_usage(const api::AppState& state, Path<Uuid> id, Query<QueryParams> query) {
    if (query->get_all("days").size() > 1) co_return std::unexpected(api::status(400));
    auto asked = query->get_as<std::int32_t>("days");
    if (!asked) co_return std::unexpected(api::status(400));
    auto days = roster::usage_days(*asked);
    auto usage = co_await state.store.transact(roster::agent_usage_in, *id, days);
    if (!usage) co_return std::unexpected(internal(usage.error()));
    co_return json_record(*usage);
}

// ---- Subscriptions ----

struct SetSubscriptions {
    std::vector<std::string> event_types;
    static SetSubscriptions read_json(core::json::Reader& r) {
        return SetSubscriptions{r.required<std::vector<std::string>>("event_types")};
    }
};

core::Task<ApiResult<>> get_subscriptions(const api::AppState& state, Path<Uuid> id) {
    auto list = co_await state.store.transact(subscriptions::subscriptions_in, *id);
    if (!list) co_return std::unexpected(internal(list.error()));
    co_return Response::json(json(*list));
}

core::Task<ApiResult<>> set_subscriptions(const api::AppState& state, const Request& req, Path<Uuid> id,
                                          Json<SetSubscriptions> body) {
    auto agent = co_await world::load(state, *id, req.extension<access::AdmittedAgent>());
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    std::vector<std::string> wanted;
    for (const auto& asked : body->event_types) {
        auto type = events::normalize_event_type(asked);
        if (!type) co_return std::unexpected(api::status(400));
        if (std::ranges::find(wanted, *type) == wanted.end()) wanted.push_back(std::move(*type));
    }
    if (wanted.size() > subscriptions::kMostPlain) co_return std::unexpected(api::status(400));
    auto current = co_await state.store.transact(subscriptions::subscriptions_in, *id);
    if (!current) co_return std::unexpected(internal(current.error()));
    std::vector<std::string> remove;
    for (const auto& type : *current)
        if (std::ranges::find(wanted, type) == wanted.end()) remove.push_back(type);
    auto now = co_await state.store.transact(subscriptions::set_subscriptions_in, *id, wanted, remove);
    if (!now) co_return std::unexpected(internal(now.error()));
    co_return Response::json(json(*now));
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<list_agents>("/world/agents", state);
    r.post<create_agent>("/world/agents", state);
    r.get<get_agent>("/world/agents/{id}", state);
    r.patch<update_agent>("/world/agents/{id}", state);
    r.del<delete_agent>("/world/agents/{id}", state);
    r.post<tidy_agent>("/world/agents/{id}/tidy", state);
    r.post<reset_context>("/world/agents/{id}/reset-context", state);
    r.get<agent_context>("/world/agents/{id}/context", state);
    r.patch<update_context>("/world/agents/{id}/context", state);
    r.post<compact_context>("/world/agents/{id}/context/compact", state);
    r.post<reset_agent_context>("/world/agents/{id}/context/reset", state);
    r.post<fork_agent>("/world/agents/{id}/fork", state);
    r.get<agent_usage>("/world/agents/{id}/usage", state);
    r.post<not_built<OptionalJson<JsonObject>>>("/world/assistant", state);
    r.get<get_subscriptions>("/world/agents/{id}/subscriptions", state);
    r.put<set_subscriptions>("/world/agents/{id}/subscriptions", state);
    kit::register_routes(r, state);
    r.get<not_built<>>("/world/me", state);
    r.patch<not_built<Json<JsonObject>>>("/world/me", state);
}

}  // namespace nubo::routes::agents
