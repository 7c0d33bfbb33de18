#include "shared/src/agents/agent_visibility.hpp"

#include "core/text.hpp"

namespace nubo::agents {

namespace {

using orgs::Role;

bool same_ascii_case_blind(std::string_view a, std::string_view b) {
    return a.size() == b.size() && core::text::lower_ascii(a) == core::text::lower_ascii(b);
}

}  // namespace

bool in_viewers_org(const orgs::Viewer& viewer, const WorldAgent& agent) {
    return viewer.org_id && agent.org_id && *viewer.org_id == *agent.org_id;
}

bool owned_by(const WorldAgent& agent, const Uuid& person) { return agent.owner_user_id == person; }

bool is_public(const WorldAgent& agent) { return agent.visibility == "public"; }

bool listed_for(const orgs::Viewer& viewer, const WorldAgent& agent) {
    return in_viewers_org(viewer, agent) &&
           (viewer.role == Role::admin || is_public(agent) || owned_by(agent, viewer.user_id));
}

bool room_listed_for(const orgs::Viewer& viewer, const WorldAgent& agent) {
    return in_viewers_org(viewer, agent) &&
           (viewer.role == Role::admin ||
            (viewer.role >= Role::write && (is_public(agent) || owned_by(agent, viewer.user_id))));
}

bool briefs_listed_for(const orgs::Viewer& viewer, const WorldAgent& agent) {
    return in_viewers_org(viewer, agent) &&
           (viewer.role == Role::admin || (viewer.role >= Role::write && owned_by(agent, viewer.user_id)));
}

bool consultable_by(const WorldAgent& caller, const WorldAgent& other) {
    return other.id != caller.id && (is_public(other) || other.owner_user_id == caller.owner_user_id);
}

const WorldAgent* pick_by_reference(const std::vector<WorldAgent>& visible, std::string_view reference) {
    auto id = core::parse_uuid(reference);
    for (const auto& agent : visible) {
        if ((id && agent.id == *id) || same_ascii_case_blind(agent.slug, reference) ||
            same_ascii_case_blind(agent.name, reference))
            return &agent;
    }
    return nullptr;
}

}  // namespace nubo::agents
