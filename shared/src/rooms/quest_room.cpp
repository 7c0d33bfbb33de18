#include "shared/src/rooms/quest_room.hpp"

#include "core/json/writer.hpp"

#include <string>

namespace nubo::rooms {

namespace {

// Records that write themselves as whole JSON texts, as one array.
template <class T>
std::string texts(const std::vector<T>& records) {
    std::string out = "[";
    for (const auto& r : records) {
        if (out.size() > 1) out += ',';
        out += r.to_json();
    }
    return out + "]";
}

}  // namespace

void QuestRoom::write_json(core::json::ObjectWriter& w) const {
    w.field("task_id", task_id)
        .field("sessions", sessions)
        .field("runs", runs)
        .raw("events", texts(events))
        .raw("messages", texts(messages))
        .raw("needs_you_messages", texts(needs_you_messages))
        .field("cursor", cursor)
        .field("members", members)
        .field("asking", asking)
        .field("decisions", decisions);
}

}  // namespace nubo::rooms
