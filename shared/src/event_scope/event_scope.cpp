#include "shared/src/event_scope/event_scope.hpp"

#include "shared/src/guests/guests.hpp"
#include "shared/src/rooms/rooms.hpp"

#include <array>

namespace nubo::event_scope {

using events::Json;

namespace {

// A list names the viewer when one of its elements is a UUID string equal to the viewer.
bool lists(const Json& object, const char* key, const Uuid& viewer) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return false;
    for (const auto& element : *it) {
        if (!element.is_string()) continue;
        if (core::parse_uuid(element.get_ref<const std::string&>()) == viewer) return true;
    }
    return false;
}

const Json* object_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

bool is_card(const events::WorldEvent& event) { return event.type == "task.changed" || event.type == "task.deleted"; }

// A quest card judged by its quest scope or, without one, by who acted and whom it addresses.
bool card_judged(const events::WorldEvent& event) { return event.quest_scope || !event.agent_id; }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

events::WorldEvent reduce(events::WorldEvent event) {
    Json task_id = nullptr;
    if (event.payload.is_object()) {
        if (auto it = event.payload.find("task_id"); it != event.payload.end()) task_id = *it;
    }
    event.agent_id.reset();
    event.session_id.reset();
    event.run_id.reset();
    event.task_id.reset();
    event.actor_user_id.reset();
    event.payload = Json{{"task_id", std::move(task_id)}, {"quiet", true}};
    return event;
}

}  // namespace

bool org_visible(std::string_view type) {
    for (auto entry : kOrgVisibleTypes) {
        if (entry.ends_with('.') ? starts_with(type, entry) : type == entry) return true;
    }
    return false;
}

bool addressed_to(const events::WorldEvent& event, const Uuid& viewer) {
    return lists(event.payload, "audience", viewer);
}

bool board_member(const events::WorldEvent& event, const Uuid& viewer) {
    const auto& type = event.type;
    if (!starts_with(type, "report.") && !starts_with(type, "canvas.") && !starts_with(type, "presence.")) return false;
    if (addressed_to(event, viewer)) return true;
    if (type == "report.shared") return false;
    return lists(event.payload, "members", viewer);
}

bool private_from(const events::WorldEvent& event, const Uuid& viewer, orgs::Role role, const std::set<Uuid>& own_agents) {
    if (auto open = rooms::room_open_to(event, viewer, role, own_agents)) return !*open;
    if (auto outside = guests::outside_thread(event, viewer, own_agents)) return *outside;
    if (board_member(event, viewer)) return false;
    if (is_card(event) && card_judged(event)) {
        if (event.quest_scope) {
            const Json* delivery = object_member(*event.quest_scope, "delivery");
            return !delivery || !scope_allows(*delivery, viewer);
        }
        if (event.actor_user_id == viewer) return false;
        return !addressed_to(event, viewer);
    }
    if (org_visible(event.type)) return false;
    bool acted = event.actor_user_id == viewer;
    if (event.payload.is_object()) {
        auto it = event.payload.find("owner_user_id");
        std::optional<Uuid> owner;
        if (it != event.payload.end() && it->is_string()) owner = core::parse_uuid(it->get_ref<const std::string&>());
        if (owner) {
            if (acted || addressed_to(event, viewer) || *owner == viewer) return false;
        } else if (addressed_to(event, viewer) || acted) {
            return false;
        }
    } else if (acted) {
        return false;
    }
    if (!event.agent_id) return true;
    return !own_agents.contains(*event.agent_id);
}

bool private_from_admin(const events::WorldEvent& event, const Uuid& viewer, const std::set<Uuid>& own_agents,
                        bool admin) {
    if (!admin) return private_from(event, viewer, orgs::Role::write, own_agents);
    if (is_card(event) && card_judged(event)) {
        if (!event.quest_scope) return false;
        auto it = event.quest_scope->is_object() ? event.quest_scope->find("former_only") : event.quest_scope->end();
        return it != event.quest_scope->end() && it->is_boolean() && it->get<bool>();
    }
    return private_from(event, viewer, orgs::Role::admin, own_agents);
}

bool quest_scope_allows(const events::WorldEvent& event, const Uuid& viewer) {
    if (!event.quest_scope) return false;
    const Json* delivery = object_member(*event.quest_scope, "delivery");
    return delivery && scope_allows(*delivery, viewer);
}

bool creator_can_refresh(const events::WorldEvent& event, const Uuid& viewer) {
    if (event.type != "task.deleted" || !event.quest_scope || !event.quest_scope->is_object()) return false;
    auto it = event.quest_scope->find("creator_user_id");
    return it != event.quest_scope->end() && it->is_string() &&
           core::parse_uuid(it->get_ref<const std::string&>()) == viewer;
}

bool scope_allows(const Json& scope, const Uuid& viewer) {
    bool allowed = false;
    if (scope.is_object()) {
        auto org = scope.find("audience_org");
        if (org != scope.end() && org->is_boolean()) allowed = org->get<bool>();
    }
    if (lists(scope, "audience", viewer)) allowed = true;
    if (lists(scope, "audience_exclude", viewer)) return false;
    return allowed;
}

events::WorldEvent card_invalidation_for_viewer(events::WorldEvent event, const Uuid& viewer, bool hidden_agent,
                                               bool admin) {
    if (!event.quest_scope) return event;
    if (event.type == "task.changed") {
        event.agent_id.reset();
        event.actor_user_id.reset();
        return event;
    }
    if (event.type != "task.deleted") return event;
    if (hidden_agent) return reduce(std::move(event));
    if (admin) return event;
    const Json* scope = object_member(*event.quest_scope, "detail");
    if (!scope) scope = object_member(*event.quest_scope, "delivery");
    if (!scope || !scope_allows(*scope, viewer)) return reduce(std::move(event));
    return event;
}

}  // namespace nubo::event_scope
