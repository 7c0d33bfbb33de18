#include "shared/src/event_scope/card_invalidation.hpp"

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
