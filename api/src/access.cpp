#include "api/src/access.hpp"

#include "api/src/auth.hpp"
#include "api/src/state.hpp"
#include "core/db/pool.hpp"
#include "core/log/log.hpp"
#include "core/log/throttle.hpp"
#include "shared/src/world/agents.hpp"
#include "shared/src/world/people.hpp"

#include <array>
#include <memory>
#include <vector>

namespace nubo::access {

namespace {

constexpr std::string_view kTarget = "nubo_api::access";

using core::http::Method;
using core::http::Next;
using core::http::Request;
using core::http::Response;

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto piece = path.substr(0, slash);
        if (!piece.empty()) out.push_back(piece);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

// "{}" in a pattern matches any one segment.
bool matches(std::string_view pattern, const std::vector<std::string_view>& segs) {
    auto want = segments(pattern);
    if (want.size() != segs.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (want[i] != "{}" && want[i] != segs[i]) return false;
    return true;
}

struct Rule {
    Method method;
    std::string_view pattern;
    Role role;
};

constexpr Method G = Method::get;

// Routes whose level differs from the default (read for GET, write otherwise).
constexpr std::array kRules = {
    Rule{G, "/world/agents", Role::view},
    Rule{G, "/world/notifications", Role::view},
    Rule{G, "/world/search", Role::view},
    Rule{G, "/world/readiness", Role::view},
    Rule{G, "/world/me", Role::view},
    Rule{G, "/world/people/{}/avatar", Role::view},
    Rule{G, "/world/tokens", Role::view},
    Rule{G, "/world/tasks/{}/room", Role::view},
    Rule{G, "/world/items", Role::view},
    Rule{G, "/world/items/{}", Role::view},
    Rule{G, "/world/regions", Role::view},
    Rule{G, "/world/regions/{}", Role::view},
    Rule{G, "/world/nubo/presets", Role::view},
    Rule{G, "/world/npcs/{}/talk", Role::view},
    Rule{G, "/world/challenges", Role::view},
    Rule{G, "/world/challenges/{}", Role::view},
    Rule{G, "/world/attempts/{}", Role::view},
    Rule{G, "/world/adventures", Role::view},
    Rule{G, "/world/progress", Role::view},
    Rule{G, "/world/reports", Role::view},
    Rule{G, "/world/reports/find", Role::view},
    Rule{G, "/world/reports/{}", Role::view},
    Rule{G, "/world/reports/{}/revisions", Role::view},
    Rule{G, "/world/reports/{}/presence", Role::view},
    Rule{G, "/world/reports/{}/members", Role::view},
    Rule{G, "/world/reports/{}/revisions/{}", Role::view},
    Rule{G, "/world/practice", Role::view},
    Rule{G, "/world/practice/coaches", Role::view},
    Rule{G, "/world/practice/attempts/{}", Role::view},
    Rule{G, "/world/practice/{}", Role::view},
    Rule{G, "/world/todos", Role::view},
    Rule{G, "/world/todos/{}", Role::view},
    Rule{G, "/world/events", Role::view},
    Rule{G, "/world/stream", Role::view},

    Rule{Method::post, "/world/notifications/seen", Role::view},
    Rule{Method::patch, "/world/me", Role::view},
    Rule{Method::post, "/world/tokens", Role::view},
    Rule{Method::delete_, "/world/tokens/{}", Role::view},
    Rule{Method::post, "/world/tasks/{}/room/messages", Role::view},
    Rule{Method::post, "/world/reports/{}/presence", Role::view},
    Rule{Method::post, "/world/reports/{}/room", Role::view},
    Rule{Method::delete_, "/world/reports/{}/members/{}", Role::view},
    Rule{Method::post, "/world/todos", Role::view},
    Rule{Method::post, "/world/todos/order", Role::view},
    Rule{Method::patch, "/world/todos/{}", Role::view},
    Rule{Method::post, "/world/todos/{}/decide", Role::view},
    Rule{Method::delete_, "/world/todos/{}/proposals", Role::view},

    Rule{Method::post, "/world/channels/{}/read", Role::read},

    Rule{G, "/world/agents/{}/messages", Role::write},
    Rule{G, "/world/agents/{}/messages/{}/replies", Role::write},
    Rule{G, "/world/agents/{}/sessions", Role::write},
    Rule{G, "/world/agents/{}/runs", Role::write},
    Rule{G, "/world/quick", Role::write},
    Rule{G, "/world/quick/{}", Role::write},
    Rule{G, "/world/quick/{}/voice/greeting", Role::write},
    Rule{G, "/world/quick/{}/voice/status", Role::write},
    Rule{G, "/world/agents/{}/feeds", Role::write},
    Rule{G, "/world/agents/{}/kit", Role::write},
    Rule{G, "/world/agents/{}/omp-config", Role::write},
    Rule{G, "/world/sessions", Role::write},
    Rule{G, "/world/sessions/{}/runs", Role::write},
    Rule{G, "/world/runs/{}/text", Role::write},
    Rule{G, "/world/runs/{}/events", Role::write},
    Rule{G, "/world/runners", Role::write},
    Rule{G, "/world/environment", Role::write},
    Rule{G, "/world/command-rules", Role::write},
    Rule{G, "/world/storage", Role::write},
    Rule{G, "/world/github", Role::write},

    Rule{G, "/world/shared-keys", Role::admin},
    Rule{Method::put, "/world/shared-keys/{}", Role::admin},
    Rule{Method::delete_, "/world/shared-keys/{}", Role::admin},
    Rule{Method::put, "/world/shared-keys/{}/agents", Role::admin},
    Rule{Method::post, "/world/mcp-servers", Role::admin},
    Rule{Method::delete_, "/world/mcp-servers/{}", Role::admin},
    Rule{Method::post, "/world/skills", Role::admin},
    Rule{Method::delete_, "/world/skills/{}", Role::admin},
};

constexpr std::array<std::string_view, 6> kMessagePosts = {
    "/world/agents/{}/messages",   "/world/quick/{}/messages", "/world/channels/{}/messages",
    "/world/sessions/{}/messages", "/world/agents/{}/quick",   "/world/tasks/{}/room/messages",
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
    auto path = checked_path(req.path());
    auto method = req.method();
    bool posting = posts_a_message(method, path);
    const auto* user = req.extension<auth::UserId>();
    std::optional<Uuid> who = user ? std::optional<Uuid>(user->id) : std::nullopt;
    auto refuse = [&](int status, std::string_view reason) {
        if (posting) log_refused_message(status, reason, req.path(), who);
        return Response(status);
    };

    if (!user) co_return refuse(401, "not signed in");
    auto view = co_await viewer_for(state, user->id);
    if (!view) co_return refuse(view.error(), reason_for(view.error()));
    if (!view->org_id && !works_without_org(method, path)) co_return refuse(403, "no organization");
    if (view->role < min_role(method, path)) co_return refuse(403, "role too low");

    req.set_extension(view->role);
    req.set_extension(*view);
    auto response = co_await next(req);
    if (posting) log_refused_message(response.status, reason_for(response.status), req.path(), who);
    co_return response;
}

Response access_failure(const Error& e) {
    core::log::error(kTarget, "access lookup failed", {{"error", e.what()}});
    return Response(500);
}

core::Task<Response> guard(const api::AppState& state, Request& req, Next next) {
    const auto* viewer = req.extension<Viewer>();
    if (!viewer) co_return Response(401);
    auto segs = segments(checked_path(req.path()));
    if (segs.size() < 3 || segs[0] != "world") co_return co_await next(req);

    Need need = Need::manage;
    Uuid agent_id{};
    auto id = segs[1] == "agents" || segs[1] == "runs" || segs[1] == "sessions" ? core::parse_uuid(segs[2])
                                                                                    : std::nullopt;
    if (segs[1] == "agents") {
        if (!id) co_return Response(404);
        agent_id = *id;
        need = world_agent_need(std::span(segs).subspan(3), req.method() == Method::get);
    } else if (segs[1] == "runs") {
        if (!id) co_return Response(404);
        auto run = co_await state.pool.with([&](core::db::Conn& conn) {
            return conn.query_opt("SELECT agent_id FROM session_runs WHERE id = $1", *id);
        });
        if (!run) co_return access_failure(run.error());
        // The handler answers for a run that does not exist.
        if (!*run) co_return co_await next(req);
        auto owner = (*run)->try_get<std::optional<Uuid>>("agent_id");
        if (!owner) co_return access_failure(owner.error());
        if (!*owner) co_return Response(404);
        agent_id = **owner;
    } else if (segs[1] == "sessions") {
        if (!id) co_return Response(404);
        auto session = co_await state.pool.with([&](core::db::Conn& conn) {
            return conn.query_opt("SELECT agent_id FROM agent_sessions WHERE id = $1", *id);
        });
        if (!session) co_return access_failure(session.error());
        if (!*session) co_return Response(404);
        auto owner = (*session)->try_get<Uuid>("agent_id");
        if (!owner) co_return access_failure(owner.error());
        agent_id = *owner;
    } else {
        co_return co_await next(req);
    }

    auto agent = co_await world::get_agent(state.store, agent_id);
    if (!agent) co_return access_failure(agent.error());
    if (!*agent || !agent_visible(*viewer, **agent)) co_return Response(404);
    if (!agent_allows(need, *viewer, **agent)) co_return Response(403);
    co_return co_await next(req);
}

bool same_org(const Viewer& viewer, const world::WorldAgent& agent) {
    return viewer.org_id && agent.org_id && *viewer.org_id == *agent.org_id;
}

bool owns(const Viewer& viewer, const world::WorldAgent& agent) {
    return agent.owner_user_id && *agent.owner_user_id == viewer.user_id;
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

core::Task<std::expected<Viewer, int>> viewer_for(const api::AppState& state, const Uuid& user) {
    if (auto cached = view_cache().get(user, ViewCache::Clock::now())) co_return *cached;
    auto view = co_await world::resolve_viewer(state.store, user);
    if (!view) {
        core::log::error(kTarget, "role lookup failed", {{"error", view.error().what()}});
        co_return std::unexpected(500);
    }
    view_cache().put(user, *view, ViewCache::Clock::now());
    co_return *view;
}

std::string_view checked_path(std::string_view path) {
    if (path.starts_with("/api")) path.remove_prefix(4);
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

Role min_role(Method method, std::string_view path) {
    auto segs = segments(path);
    for (const auto& rule : kRules)
        if (rule.method == method && matches(rule.pattern, segs)) return rule.role;
    return method == Method::get ? Role::read : Role::write;
}

bool works_without_org(Method method, std::string_view path) {
    return method == Method::get && (path == "/config" || path == "/world/me");
}

bool posts_a_message(Method method, std::string_view path) {
    if (method != Method::post) return false;
    auto segs = segments(path);
    for (auto pattern : kMessagePosts)
        if (matches(pattern, segs)) return true;
    return false;
}

void log_refused_message(int status, std::string_view reason, std::string_view path, const std::optional<Uuid>& user) {
    if (status < 400 || status > 499) return;
    // A caller can have messages refused as often as it likes: a flood must not flood the log.
    static core::log::Throttled refused(core::log::Level::warn, kTarget, "message not sent");
    core::log::Fields fields{{"status", status}, {"reason", reason}, {"path", path}};
    if (user) fields.push_back({"user", core::to_string(*user)});
    refused.write("message not sent", fields);
}

core::http::Layer role_middleware(const api::AppState& state) {
    auto own = std::make_shared<const api::AppState>(state);
    return [own](Request& req, Next next) { return check_role(*own, req, next); };
}

Need world_agent_need(std::span<const std::string_view> after, bool is_get) {
    if (after.empty()) return is_get ? Need::see : Need::manage;
    auto first = after[0];
    if (after.size() == 1) {
        if (first == "messages" || first == "fork") return Need::use;
        if (first == "context" || first == "subscriptions" || first == "watches" || first == "runner" ||
            first == "crew-preview")
            return is_get ? Need::use : Need::manage;
        return Need::manage;
    }
    if (first == "messages") {
        if (after.size() == 2 && !is_get) return Need::use;  // editing a message
        if (after.size() == 3 && after[2] == "replies" && is_get) return Need::use;
    }
    return Need::manage;
}

bool agent_visible(const Viewer& viewer, const world::WorldAgent& agent) {
    return same_org(viewer, agent) &&
           (viewer.role == Role::admin || agent.visibility == "public" || owns(viewer, agent));
}

bool agent_allows(Need need, const Viewer& viewer, const world::WorldAgent& agent) {
    if (need == Need::see) return true;
    if (!same_org(viewer, agent)) return false;
    switch (viewer.role) {
        case Role::admin: return true;
        case Role::view:
        case Role::read: return false;
        case Role::write:
            if (need == Need::use && agent.visibility == "public") return true;
            return owns(viewer, agent);
    }
    return false;
}

core::http::Layer agent_guard(const api::AppState& state) {
    auto own = std::make_shared<const api::AppState>(state);
    return [own](Request& req, Next next) { return guard(*own, req, next); };
}

}  // namespace nubo::access
