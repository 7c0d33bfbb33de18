#pragma once
// What a runner reports while a job runs: its text, tool calls and results, errors, running usage
// and tool timings, posted in batches to the job's lease.
#include "core/error.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::core::db {
class Session;
}
namespace nubo::redaction {
class Redactor;
}

namespace nubo::runners {

struct LeaseContext;

struct RunnerEvent {
    std::string kind{};  // "text", "tool", "result", "error", "usage" or "tool_timing"
    std::optional<std::string> tool{};
    std::string text{};

    static RunnerEvent read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;  // kind, tool (null when none), text
    bool operator==(const RunnerEvent&) const = default;
};

// The body of one post: {"events": [...]}.
struct RunnerEvents {
    std::vector<RunnerEvent> events{};

    static RunnerEvents read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
};

// The events of kind exactly "usage", and the others, each in batch order.
std::pair<std::vector<RunnerEvent>, std::vector<RunnerEvent>> split_usage(std::vector<RunnerEvent> events);

// A batch never records more than this many events.
inline constexpr std::size_t kMaxEventBatch = 100;

// The event as it may be stored: its tool and text redacted, the tool cut to 200 characters, a
// tool timing checked and written again. None for a tool timing that does not hold; an error for
// a kind that is not known.
Result<std::optional<RunnerEvent>> redact_runner_event(RunnerEvent event, const redaction::Redactor& redactor);

// Stores the first 100 events for the lease's run, in their order, with one statement, while the
// lease still runs; "lease is no longer active" otherwise.
Result<void> record_events_in(core::db::Session& s, const LeaseContext& lease, const std::vector<RunnerEvent>& events);

}  // namespace nubo::runners
