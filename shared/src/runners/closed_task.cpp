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

PrefixMatch PrefixMatch::read_json(core::json::Reader& r) {
    PrefixMatch m;
    m.prefix = r.required<std::string>("prefix");
    m.id = r.required<Uuid>("id");
    return m;
}

void PrefixMatch::write_json(core::json::ObjectWriter& w) const { w.field("prefix", prefix).field("id", id); }

ClosedTasks ClosedTasks::read_json(core::json::Reader& r) {
    ClosedTasks t;
    t.closed = r.defaulted<std::vector<Uuid>>("closed");
    t.entries = r.defaulted<std::vector<ClosedTask>>("entries");
    t.closed_sessions = r.defaulted<std::vector<Uuid>>("closed_sessions");
    t.quests = r.defaulted<std::vector<PrefixMatch>>("quests");
    return t;
}

void ClosedTasks::write_json(core::json::ObjectWriter& w) const {
    w.field("closed", closed).field("entries", entries).field("closed_sessions", closed_sessions).field("quests", quests);
}

}  // namespace nubo::runners
