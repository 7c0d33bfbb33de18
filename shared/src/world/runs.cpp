#include "shared/src/world/runs.hpp"

#include "core/db/session.hpp"
#include "shared/src/events/event.hpp"

#include <string_view>

namespace nubo::world {

using events::NewEvent;
using events::Json;

namespace {

constexpr std::string_view kAgentOfRun = "SELECT agent_id FROM session_runs WHERE id = $1";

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

Result<std::optional<Uuid>> agent_of_run_in(core::db::Session& s, const Uuid& run_id) {
    auto row = NUBO_TRY(s.query_opt(kAgentOfRun, run_id));
    if (!row) return std::optional<Uuid>{};
    return row->get<Uuid>("agent_id");
}

}  // namespace nubo::world
