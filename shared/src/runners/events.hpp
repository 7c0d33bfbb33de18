#pragma once
// What a runner reports while a job runs: its text, tool calls and results, errors, running usage
// and tool timings, posted in batches to the job's lease.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::runners {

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

}  // namespace nubo::runners
