#include "shared/src/runners/events.hpp"

#include "core/json/reader.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/redaction/redactor.hpp"
#include "shared/src/runners/leases.hpp"
#include "shared/src/runners/usage.hpp"

#include <algorithm>

namespace nubo::runners {

namespace {

constexpr std::size_t kMaxToolChars = 200;
constexpr const char* kUnknownKind = "invalid runner event kind";
constexpr const char* kLeaseNotActive = "lease is no longer active";

// Parallel arrays keep the batch one statement, in its order; a text array holds no NULL, so a
// flag tells an event without a tool.
constexpr std::string_view kInsertEvents = R"sql(
    INSERT INTO session_run_events (run_id, kind, tool, body)
    SELECT $1, e.kind, CASE WHEN e.has_tool = 1 THEN e.tool END, e.body
      FROM unnest($2::text[], $3::text[], $4::int2[], $5::text[]) WITH ORDINALITY AS e(kind, tool, has_tool, body, n)
     ORDER BY e.n)sql";

bool printable_tool(std::string_view tool) {
    if (core::text::is_blank(tool) || core::text::count_code_points(tool) > kMaxToolChars) return false;
    for (std::size_t i = 0; i < tool.size();) {
        auto c = core::text::next_code_point(tool, i);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

}  // namespace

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

Result<std::optional<RunnerEvent>> redact_runner_event(RunnerEvent event, const redaction::Redactor& redactor) {
    static constexpr std::string_view kKinds[] = {"text", "error", "result", "tool", "tool_timing"};
    if (std::ranges::find(kKinds, event.kind) == std::end(kKinds)) return std::unexpected(Error(kUnknownKind));
    if (event.tool) event.tool = redactor.clip(*event.tool, kMaxToolChars);
    if (event.kind != "tool_timing") {
        event.text = redactor.redact(event.text);
        return std::optional<RunnerEvent>(std::move(event));
    }
    if (!event.tool || !printable_tool(*event.tool)) return std::optional<RunnerEvent>{};
    auto timing = core::json::read<ToolTiming>(event.text);
    if (!timing || !timing->valid()) return std::optional<RunnerEvent>{};
    timing->id = redactor.clip(timing->id, kMaxToolChars);
    if (!timing->valid()) return std::optional<RunnerEvent>{};
    event.text = core::json::to_text(*timing);
    return std::optional<RunnerEvent>(std::move(event));
}

Result<void> record_events_in(core::db::Session& s, const LeaseContext& lease, const std::vector<RunnerEvent>& events) {
    if (!NUBO_TRY(hold_live_lease_in(s, lease))) return std::unexpected(Error(kLeaseNotActive));
    const auto n = std::min(events.size(), kMaxEventBatch);
    std::vector<std::string> kinds, tools, bodies;
    std::vector<std::int16_t> has_tool;
    kinds.reserve(n);
    tools.reserve(n);
    has_tool.reserve(n);
    bodies.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        kinds.push_back(events[i].kind);
        tools.push_back(events[i].tool.value_or(""));
        has_tool.push_back(events[i].tool ? 1 : 0);
        bodies.push_back(events[i].text);
    }
    NUBO_TRY(s.exec(kInsertEvents, lease.run_id, kinds, tools, has_tool, bodies));
    return {};
}

}  // namespace nubo::runners
