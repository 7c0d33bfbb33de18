#include "shared/src/runners/events.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace nubo::runners {

RunnerEvent RunnerEvent::read_json(core::json::Reader& r) {
    RunnerEvent e;
    e.kind = r.required<std::string>("kind");
    e.tool = r.optional<std::string>("tool");
    e.text = r.required<std::string>("text");
    return e;
}

void RunnerEvent::write_json(core::json::ObjectWriter& w) const {
    w.field("kind", kind).field("tool", tool).field("text", text);
}

RunnerEvents RunnerEvents::read_json(core::json::Reader& r) {
    return RunnerEvents{r.required<std::vector<RunnerEvent>>("events")};
}

void RunnerEvents::write_json(core::json::ObjectWriter& w) const { w.field("events", events); }

std::pair<std::vector<RunnerEvent>, std::vector<RunnerEvent>> split_usage(std::vector<RunnerEvent> events) {
    std::pair<std::vector<RunnerEvent>, std::vector<RunnerEvent>> out;
    for (auto& e : events) (e.kind == "usage" ? out.first : out.second).push_back(std::move(e));
    return out;
}

}  // namespace nubo::runners
