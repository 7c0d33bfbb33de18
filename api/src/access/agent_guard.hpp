#pragma once
// The per-agent guard: who may see or act on an agent, and, for every route whose path names an
// agent, a run or a session, which parameter names it and what the route does with the agent.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace nubo::agents {
struct WorldAgent;
}

namespace nubo::access {

// What a request does with an agent, in rising order.
enum class Need : std::uint8_t { see, use, manage };
// What the guarded path parameter names: the agent itself, or a run or session of it.
enum class Subject : std::uint8_t { agent, run, session };

struct GuardRule {
    core::http::Method method;
    std::string_view route;  // the template as registered, "/api" included
    Subject subject;
    std::string_view param;  // the path parameter that names it
    Need need;
};
std::span<const GuardRule> guard_rules();

// The rule that guards a request, by its method and matched route template. A method that the
// route does not serve (answered 405, or HEAD) is held to the strictest need of that route's
// subject; none for a route outside the guard.
std::optional<GuardRule> guard_for(core::http::Method method, std::string_view route);

// Put into a request whose guarded parameter names the agent itself once the caller is admitted:
// the agent as the guard read it, so that the handler need not read it again.
struct AdmittedAgent {
    std::shared_ptr<const agents::WorldAgent> agent;
};

// Whether the caller may do that with an agent. Whether the caller sees it at all is
// agents::listed_for; an unseen agent is answered like a missing one.
bool agent_allows(Need need, const orgs::Viewer& viewer, const agents::WorldAgent& agent);

// The innermost person-facing layer: checks every request that guard_for names.
core::http::Layer agent_guard(const api::StatePtr& state);

}  // namespace nubo::access
