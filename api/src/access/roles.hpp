#pragma once
// The organisation role check: the caller's Viewer and Role, and the lowest level each route
// needs, kept as a table keyed by the route template exactly as it is registered.
#include "api/src/state_fwd.hpp"
#include "core/error.hpp"
#include "core/http/router.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/role.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace nubo::access {

using orgs::Role;
using orgs::Viewer;

// How long a resolved view is reused for the same person.
inline constexpr std::chrono::seconds kViewLifetime{20};

// Resolved views by person, reused while younger than kViewLifetime. Only successful resolutions
// are stored; a later one replaces an older one.
class ViewCache {
public:
    using Clock = std::chrono::steady_clock;
    std::optional<Viewer> get(const Uuid& user, Clock::time_point now) const;
    void put(const Uuid& user, const Viewer& view, Clock::time_point now);

private:
    mutable std::mutex mutex_;  // guards views_; never held across a database call
    std::map<Uuid, std::pair<Viewer, Clock::time_point>> views_;
};

// The caller's view, from the process's cache or resolved afresh in a transaction of its own.
core::Task<Result<Viewer>> viewer_for(const api::AppState& state, const Uuid& user);

// A route whose lowest level differs from the default: read for GET, write otherwise.
struct RoleRule {
    core::http::Method method;
    std::string_view route;  // the template as registered, "/api" included
    Role role;
};
std::span<const RoleRule> role_rules();

// The lowest level a request needs, by its method and matched route template.
Role min_role(core::http::Method method, std::string_view route);
// The requests open to a person without an organisation.
bool works_without_org(core::http::Method method, std::string_view route);
// The requests that post a chat message.
bool posts_a_message(core::http::Method method, std::string_view route);
// For statuses 400 to 499: warns "message not sent" with the status, reason, path and user.
void log_refused_message(int status, std::string_view reason, std::string_view path, const std::optional<Uuid>& user);

// The layer after authentication: puts Viewer and Role into the request.
core::http::Layer role_check(const api::StatePtr& state);

}  // namespace nubo::access
