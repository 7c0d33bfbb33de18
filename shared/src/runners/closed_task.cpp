#include "shared/src/runners/closed_task.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace nubo::runners {

ClosedTask ClosedTask::read_json(core::json::Reader& r) {
    ClosedTask t;
    t.id = r.required<Uuid>("id");
    t.status = r.required<std::string>("status");
    t.idle_since = r.optional<Timestamp>("idle_since");
    return t;
}

void ClosedTask::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id).field("status", status).field("idle_since", idle_since);
}

}  // namespace nubo::runners
