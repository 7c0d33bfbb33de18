#include "api/src/access/roles.hpp"

#include "api/src/auth/auth.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/state.hpp"
#include "core/log/log.hpp"
#include "core/log/throttle.hpp"
#include "shared/src/roster/main_agent.hpp"
#include "shared/src/orgs/people.hpp"

#include <algorithm>
#include <array>

namespace nubo::access {

namespace {

constexpr std::string_view kTarget = "nubo_api::access";

using core::http::Method;
using core::http::Next;
using core::http::Request;
using core::http::Response;

constexpr Method G = Method::get;

// The person-facing routes whose lowest level is not the default.
constexpr std::array kRules = {
    RoleRule{G, "/api/world/agents", Role::view},
    RoleRule{G, "/api/world/notifications", Role::view},
    RoleRule{G, "/api/world/search", Role::view},
    RoleRule{G, "/api/world/readiness", Role::view},
    RoleRule{G, "/api/world/me", Role::view},
    RoleRule{G, "/api/world/people/{id}/avatar", Role::view},
    RoleRule{G, "/api/world/tokens", Role::view},
    RoleRule{G, "/api/world/tasks/{id}/room", Role::view},
    RoleRule{G, "/api/world/items", Role::view},
    RoleRule{G, "/api/world/items/{id}", Role::view},
    RoleRule{G, "/api/world/regions", Role::view},
    RoleRule{G, "/api/world/regions/{id}", Role::view},
    RoleRule{G, "/api/world/nubo/presets", Role::view},
    RoleRule{G, "/api/world/npcs/{id}/talk", Role::view},
    RoleRule{G, "/api/world/challenges", Role::view},
    RoleRule{G, "/api/world/challenges/{id}", Role::view},
    RoleRule{G, "/api/world/attempts/{id}", Role::view},
    RoleRule{G, "/api/world/adventures", Role::view},
    RoleRule{G, "/api/world/progress", Role::view},
    RoleRule{G, "/api/world/reports", Role::view},
    RoleRule{G, "/api/world/reports/find", Role::view},
    RoleRule{G, "/api/world/reports/{id}", Role::view},
    RoleRule{G, "/api/world/reports/{id}/revisions", Role::view},
    RoleRule{G, "/api/world/reports/{id}/presence", Role::view},
    RoleRule{G, "/api/world/reports/{id}/members", Role::view},
    RoleRule{G, "/api/world/reports/{id}/revisions/{revision}", Role::view},
    RoleRule{G, "/api/world/practice", Role::view},
    RoleRule{G, "/api/world/practice/coaches", Role::view},
    RoleRule{G, "/api/world/practice/attempts/{id}", Role::view},
    RoleRule{G, "/api/world/practice/{id}", Role::view},
    RoleRule{G, "/api/world/todos", Role::view},
    RoleRule{G, "/api/world/todos/{id}", Role::view},
    RoleRule{G, "/api/world/events", Role::view},
    RoleRule{G, "/api/world/stream", Role::view},
    RoleRule{Method::post, "/api/world/notifications/seen", Role::view},
    RoleRule{Method::patch, "/api/world/me", Role::view},
    RoleRule{Method::post, "/api/world/tokens", Role::view},
    RoleRule{Method::delete_, "/api/world/tokens/{id}", Role::view},
    RoleRule{Method::post, "/api/world/tasks/{id}/room/messages", Role::view},
    RoleRule{Method::post, "/api/world/reports/{id}/presence", Role::view},
    RoleRule{Method::post, "/api/world/reports/{id}/room", Role::view},
    RoleRule{Method::delete_, "/api/world/reports/{id}/members/{user}", Role::view},
    RoleRule{Method::post, "/api/world/todos", Role::view},
    RoleRule{Method::post, "/api/world/todos/order", Role::view},
    RoleRule{Method::patch, "/api/world/todos/{id}", Role::view},
    RoleRule{Method::post, "/api/world/todos/{id}/decide", Role::view},
    RoleRule{Method::delete_, "/api/world/todos/{id}/proposals", Role::view},

    RoleRule{Method::post, "/api/world/channels/{id}/read", Role::read},

    RoleRule{G, "/api/world/agents/{id}/messages", Role::write},
    RoleRule{G, "/api/world/agents/{id}/messages/{message_id}/replies", Role::write},
    RoleRule{G, "/api/world/agents/{id}/sessions", Role::write},
    RoleRule{G, "/api/world/agents/{id}/runs", Role::write},
    RoleRule{G, "/api/world/quick", Role::write},
    RoleRule{G, "/api/world/quick/{id}", Role::write},
    RoleRule{G, "/api/world/quick/{id}/voice/greeting", Role::write},
    RoleRule{G, "/api/world/quick/{id}/voice/status", Role::write},
    RoleRule{G, "/api/world/agents/{id}/feeds", Role::write},
    RoleRule{G, "/api/world/agents/{id}/kit", Role::write},
    RoleRule{G, "/api/world/agents/{id}/omp-config", Role::write},
    RoleRule{G, "/api/world/sessions", Role::write},
    RoleRule{G, "/api/world/sessions/{id}/runs", Role::write},
    RoleRule{G, "/api/world/runs/{id}/text", Role::write},
    RoleRule{G, "/api/world/runs/{id}/events", Role::write},
    RoleRule{G, "/api/world/runners", Role::write},
    RoleRule{G, "/api/world/environment", Role::write},
    RoleRule{G, "/api/world/command-rules", Role::write},
    RoleRule{G, "/api/world/storage", Role::write},
    RoleRule{G, "/api/world/github", Role::write},

    RoleRule{G, "/api/world/shared-keys", Role::admin},
    RoleRule{Method::put, "/api/world/shared-keys/{name}", Role::admin},
    RoleRule{Method::delete_, "/api/world/shared-keys/{name}", Role::admin},
    RoleRule{Method::put, "/api/world/shared-keys/{name}/agents", Role::admin},
    RoleRule{Method::post, "/api/world/mcp-servers", Role::admin},
    RoleRule{Method::delete_, "/api/world/mcp-servers/{id}", Role::admin},
    RoleRule{Method::post, "/api/world/skills", Role::admin},
    RoleRule{Method::delete_, "/api/world/skills/{id}", Role::admin},
};

constexpr std::array<std::string_view, 6> kMessagePosts = {
    "/api/world/agents/{id}/messages",   "/api/world/quick/{id}/messages", "/api/world/channels/{id}/messages",
    "/api/world/sessions/{id}/messages", "/api/world/agents/{id}/quick",   "/api/world/tasks/{id}/room/messages",
};

std::string_view reason_for(int status) {
    switch (status) {
        case 400: return "empty or invalid message";
        case 401: return "not signed in";
        case 403: return "not allowed";
        case 404: return "agent, channel, thread or quest not found";
        case 409: return "conflict";
        case 413: return "too large";
        case 415:
        case 422: return "unreadable request body";
        case 429: return "message rate limit";
        default: return "refused";
    }
}

ViewCache& view_cache() {
    static ViewCache cache;
    return cache;
}

core::Task<Response> check_role(const api::AppState& state, Request& req, Next next) {
    auto route = req.route();
    auto method = req.method();
    bool posting = posts_a_message(method, route);
    const auto* user = req.extension<auth::UserId>();
    std::optional<Uuid> who = user ? std::optional<Uuid>(user->id) : std::nullopt;
    auto refuse = [&](int status, std::string_view reason) {
        if (posting) log_refused_message(status, reason, req.path(), who);
        return Response(status);
    };

    if (!user) co_return refuse(401, "not signed in");
    auto view = co_await viewer_for(state, user->id);
    if (!view) {
        auto failed = api::internal(view.error()).into_response();
        co_return refuse(failed.status, reason_for(failed.status));
    }
    if (!view->org_id && !works_without_org(method, route)) co_return refuse(403, "no organization");
    if (view->role < min_role(method, route)) co_return refuse(403, "role too low");

    req.set_extension(view->role);
    req.set_extension(*view);
    auto response = co_await next(req);
    if (posting) log_refused_message(response.status, reason_for(response.status), req.path(), who);
    co_return response;
}

}  // namespace

std::optional<Viewer> ViewCache::get(const Uuid& user, Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    auto it = views_.find(user);
    if (it == views_.end()) return std::nullopt;
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.second);
    if (age >= kViewLifetime) return std::nullopt;
    return it->second.first;
}

void ViewCache::put(const Uuid& user, const Viewer& view, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    views_.insert_or_assign(user, std::make_pair(view, now));
}

core::Task<Result<Viewer>> viewer_for(const api::AppState& state, const Uuid& user) {
    if (auto cached = view_cache().get(user, ViewCache::Clock::now())) co_return *cached;
    auto view = co_await state.store.transact(orgs::resolve_viewer_in, user);
    if (!view) co_return view;
    // A person who just joined an organisation, or came back to one, has their main agent there.
    if (view->org_id) {
        auto main = co_await state.store.transact(roster::ensure_main_agent_in, user, *view->org_id);
        if (!main) co_return std::unexpected(std::move(main).error());
    }
    view_cache().put(user, *view, ViewCache::Clock::now());
    co_return view;
}

std::span<const RoleRule> role_rules() { return kRules; }

Role min_role(Method method, std::string_view route) {
    auto rule = std::ranges::find_if(kRules, [&](const RoleRule& r) { return r.method == method && r.route == route; });
    if (rule != kRules.end()) return rule->role;
    return method == Method::get ? Role::read : Role::write;
}

bool works_without_org(Method method, std::string_view route) {
    return method == Method::get && (route == "/api/config" || route == "/api/world/me");
}

bool posts_a_message(Method method, std::string_view route) {
    return method == Method::post && std::ranges::find(kMessagePosts, route) != kMessagePosts.end();
}

void log_refused_message(int status, std::string_view reason, std::string_view path, const std::optional<Uuid>& user) {
    if (status < 400 || status > 499) return;
    // A caller can have messages refused as often as it likes: a flood must not flood the log.
    static core::log::Throttled refused(core::log::Level::warn, kTarget, "message not sent");
    core::log::Fields fields{{"status", status}, {"reason", reason}, {"path", path}};
    if (user) fields.push_back({"user", core::to_string(*user)});
    refused.write("message not sent", fields);
}

core::http::Layer role_check(const api::StatePtr& state) {
    return [state](Request& req, Next next) { return check_role(*state, req, next); };
}

}  // namespace nubo::access
