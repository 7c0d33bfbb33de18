#pragma once
// What a signed-in caller may do: the organisation role check (the caller's Viewer and Role, and
// the minimum level each route needs) and the per-agent guard (who may see or act on an agent).
#include "core/http/router.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/role.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace nubo::api {
struct AppState;
}
namespace nubo::world {
struct WorldAgent;
}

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

// The caller's view, from the process's cache or resolved afresh; 500 when the lookup fails.
core::Task<std::expected<Viewer, int>> viewer_for(const api::AppState& state, const Uuid& user);

// The path as the checks see it: no query, "/api" taken off the front, trailing '/' removed.
std::string_view checked_path(std::string_view path);
// The lowest level the method and path need (the path as checked_path gives it).
Role min_role(core::http::Method method, std::string_view path);
// The requests open to a person without an organisation.
bool works_without_org(core::http::Method method, std::string_view path);
// The requests that post a chat message.
bool posts_a_message(core::http::Method method, std::string_view path);
// For statuses 400 to 499: warns "message not sent" with the status, reason, path and user.
void log_refused_message(int status, std::string_view reason, std::string_view path, const std::optional<Uuid>& user);

// The layer after authentication: puts Viewer and Role into the request.
core::http::Layer role_middleware(const api::AppState& state);

// What a request does with an agent, in rising order.
enum class Need : std::uint8_t { see, use, manage };

// The need of a route under /world/agents/{id}, from the segments after the id.
Need world_agent_need(std::span<const std::string_view> after_id, bool is_get);
// Whether the caller may do that with an agent (visibility already settled).
bool agent_allows(Need need, const Viewer& viewer, const world::WorldAgent& agent);
// Whether the caller may see the agent at all; an unseen agent is answered like a missing one.
bool agent_visible(const Viewer& viewer, const world::WorldAgent& agent);

// The innermost layer: checks every request whose path names an agent, a run or a session.
core::http::Layer agent_guard(const api::AppState& state);

}  // namespace nubo::access
