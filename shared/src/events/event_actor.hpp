#pragma once
// Who made a change: an agent or a person.
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"

#include <optional>

namespace nubo::events {

class EventActor {
public:
    static EventActor agent(const Uuid& id) { return EventActor(id, true); }
    static EventActor person(const Uuid& user_id) { return EventActor(user_id, false); }

    std::optional<Uuid> agent_id() const { return is_agent_ ? std::optional<Uuid>(id_) : std::nullopt; }
    std::optional<Uuid> user_id() const { return is_agent_ ? std::nullopt : std::optional<Uuid>(id_); }

    // An agent becomes the event's agent, a person its acting user.
    void stamp(NewEvent& event) const {
        if (is_agent_) {
            event.agent_id = id_;
        } else {
            event.actor_user_id = id_;
        }
    }

private:
    EventActor(const Uuid& id, bool is_agent) : id_(id), is_agent_(is_agent) {}
    Uuid id_;
    bool is_agent_;
};

}  // namespace nubo::events
