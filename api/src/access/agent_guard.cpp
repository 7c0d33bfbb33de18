#include "api/src/access/agent_guard.hpp"

#include "api/src/http_errors.hpp"
#include "api/src/state.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agent_visibility.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"

#include <algorithm>
#include <array>

namespace nubo::access {

namespace {

using core::http::Method;
using core::http::Next;
using core::http::Request;
using core::http::Response;

constexpr Method G = Method::get;

// Every person-facing route under /api/world/agents/{id}, /api/world/runs/{id} and
// /api/world/sessions/{id}. Looking at an agent needs only seeing it; talking to it, reading its
// context, subscriptions, watches, device and crew, and forking it need using it; everything else
// needs managing it.
constexpr std::array kRules = {
    GuardRule{G, "/api/world/agents/{id}", Subject::agent, "id", Need::see},
    GuardRule{Method::patch, "/api/world/agents/{id}", Subject::agent, "id", Need::manage},
    GuardRule{Method::delete_, "/api/world/agents/{id}", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/tidy", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/reset-context", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/context", Subject::agent, "id", Need::use},
    GuardRule{Method::patch, "/api/world/agents/{id}/context", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/context/compact", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/context/reset", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/fork", Subject::agent, "id", Need::use},
    GuardRule{G, "/api/world/agents/{id}/usage", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/subscriptions", Subject::agent, "id", Need::use},
    GuardRule{Method::put, "/api/world/agents/{id}/subscriptions", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/kit", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/mcp-servers/{server_id}", Subject::agent, "id", Need::manage},
    GuardRule{Method::delete_, "/api/world/agents/{id}/mcp-servers/{server_id}", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/skills/{skill_id}", Subject::agent, "id", Need::manage},
    GuardRule{Method::delete_, "/api/world/agents/{id}/skills/{skill_id}", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/messages", Subject::agent, "id", Need::use},
    GuardRule{Method::post, "/api/world/agents/{id}/messages", Subject::agent, "id", Need::use},
    GuardRule{Method::patch, "/api/world/agents/{id}/messages/{message_id}", Subject::agent, "id", Need::use},
    GuardRule{Method::post, "/api/world/agents/{id}/messages/{message_id}/rewind", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/messages/{message_id}/replies", Subject::agent, "id", Need::use},
    GuardRule{Method::post, "/api/world/agents/{id}/asides", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/direct", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/runs/{id}/retry", Subject::run, "id", Need::manage},
    GuardRule{Method::post, "/api/world/runs/{id}/stop", Subject::run, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/sessions", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/runs", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/sessions/{id}/runs", Subject::session, "id", Need::manage},
    GuardRule{Method::post, "/api/world/sessions/{id}/messages", Subject::session, "id", Need::manage},
    GuardRule{Method::post, "/api/world/sessions/{id}/review", Subject::session, "id", Need::manage},
    GuardRule{G, "/api/world/runs/{id}/text", Subject::run, "id", Need::manage},
    GuardRule{G, "/api/world/runs/{id}/events", Subject::run, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/schedules", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/schedules", Subject::agent, "id", Need::manage},
    GuardRule{Method::patch, "/api/world/agents/{id}/schedules/{schedule_id}", Subject::agent, "id", Need::manage},
    GuardRule{Method::delete_, "/api/world/agents/{id}/schedules/{schedule_id}", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/omp-config", Subject::agent, "id", Need::manage},
    GuardRule{Method::put, "/api/world/agents/{id}/omp-config", Subject::agent, "id", Need::manage},
    GuardRule{Method::delete_, "/api/world/agents/{id}/omp-config", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/omp-config/equip", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/runner", Subject::agent, "id", Need::use},
    GuardRule{Method::patch, "/api/world/agents/{id}/runner", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/handoff", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/watches", Subject::agent, "id", Need::use},
    GuardRule{Method::post, "/api/world/agents/{id}/watches", Subject::agent, "id", Need::manage},
    GuardRule{Method::delete_, "/api/world/agents/{id}/watches/{watch_id}", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/feeds", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/feeds", Subject::agent, "id", Need::manage},
    GuardRule{Method::patch, "/api/world/agents/{id}/feeds/{feed_id}", Subject::agent, "id", Need::manage},
    GuardRule{Method::delete_, "/api/world/agents/{id}/feeds/{feed_id}", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/feeds/{feed_id}/secret", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/feeds/{feed_id}/secret/reveal", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/quick", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/voice", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/voice/token", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/voice/status", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/voice/greeting", Subject::agent, "id", Need::manage},
    GuardRule{Method::post, "/api/world/agents/{id}/voice/lines", Subject::agent, "id", Need::manage},
    GuardRule{G, "/api/world/agents/{id}/crew-preview", Subject::agent, "id", Need::use},
};

core::Task<Response> guard(const api::AppState& state, Request& req, Next next) {
    const auto* viewer = req.extension<orgs::Viewer>();
    if (!viewer) co_return Response(401);
    auto rule = guard_for(req.method(), req.route());
    if (!rule) co_return co_await next(req);
    auto named = req.path_param<Uuid>(rule->param);
    if (!named) co_return Response(404);

    Uuid agent_id = *named;
    if (rule->subject == Subject::run) {
        auto owner = co_await state.store.transact(runs::agent_of_run_in, *named);
        if (!owner) co_return api::internal(owner.error()).into_response();
        // The handler answers for a run that does not exist.
        if (!*owner) co_return co_await next(req);
        agent_id = **owner;
    } else if (rule->subject == Subject::session) {
        auto owner = co_await state.store.transact(runs::agent_of_session_in, *named);
        if (!owner) co_return api::internal(owner.error()).into_response();
        if (!*owner) co_return Response(404);
        agent_id = **owner;
    }

    auto agent = co_await state.store.transact(agents::get_agent_in, agent_id);
    if (!agent) co_return api::internal(agent.error()).into_response();
    if (!*agent || !agents::listed_for(*viewer, **agent)) co_return Response(404);
    if (!agent_allows(rule->need, *viewer, **agent)) co_return Response(403);
    if (rule->subject == Subject::agent)
        req.set_extension(AdmittedAgent{std::make_shared<const agents::WorldAgent>(std::move(**agent))});
    co_return co_await next(req);
}

}  // namespace

std::span<const GuardRule> guard_rules() { return kRules; }

std::optional<GuardRule> guard_for(Method method, std::string_view route) {
    std::optional<GuardRule> found;
    for (const auto& rule : kRules) {
        if (rule.route != route) continue;
        if (rule.method == method) return rule;
        if (!found) {
            found = rule;
            found->need = Need::manage;
        }
    }
    return found;
}

bool agent_allows(Need need, const orgs::Viewer& viewer, const agents::WorldAgent& agent) {
    if (need == Need::see) return true;
    if (!agents::in_viewers_org(viewer, agent)) return false;
    switch (viewer.role) {
        case orgs::Role::admin: return true;
        case orgs::Role::view:
        case orgs::Role::read: return false;
        case orgs::Role::write:
            if (need == Need::use && agents::is_public(agent)) return true;
            return agents::owned_by(agent, viewer.user_id);
    }
    return false;
}

core::http::Layer agent_guard(const api::StatePtr& state) {
    return [state](Request& req, Next next) { return guard(*state, req, next); };
}

}  // namespace nubo::access
