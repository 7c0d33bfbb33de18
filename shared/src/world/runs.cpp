#include "shared/src/world/runs.hpp"

#include "shared/src/events/event.hpp"

namespace nubo::world {

using events::NewEvent;
using events::Json;

namespace {
// The payload member, or nullptr when the payload is not an object or lacks it.
const Json* member(const Json& payload, const char* key) {
    if (!payload.is_object()) return nullptr;
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::int64_t> failure_limit(const NewEvent& event) {
    if (event.type == "run.failed" || event.type == "run.timed_out") return 3;
    if (event.type == "task.finished") {
        const Json* error = member(event.payload, "error");
        if (error && !error->is_null()) return 3;
    } else if (event.type == "agent.status") {
        const Json* status = member(event.payload, "status");
        if (status && *status == "error") return 1;
    }
    return std::nullopt;
}

}  // namespace nubo::world
