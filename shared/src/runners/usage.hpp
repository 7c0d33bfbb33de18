#pragma once
// What runners report of a run's spend and timing, and the bounds every report must keep.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::runners {

// Token counts of one job, as the runner reports them.
struct RunnerUsage {
    std::uint64_t input_tokens = 0;
    std::uint64_t cached_input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t context_tokens = 0;

    // Every count at most 100,000,000,000.
    bool plausible() const;
    // This report as the spend of one run, given the running totals (input, cached, output) that
    // the back-end reported last. A report far below those totals is a back-end that started
    // counting afresh, and counts in full.
    RunnerUsage since(const nlohmann::json& baseline) const;
    // Whether `since` took the report as a fresh count.
    bool counts_afresh(const nlohmann::json& baseline) const;
    // Makes `value` an object holding this report's three token totals; other keys stay.
    void record(nlohmann::json& value) const;

    // Every count may be left out (0); "context_tokens" is written only when not 0.
    static RunnerUsage read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;

    bool operator==(const RunnerUsage&) const = default;
};

// Finite, not negative, at most 100,000 dollars.
bool plausible_cost(double cost);

// The timing of one tool call that a runner reports, as the text of a "tool_timing" event:
// {"id":..., "startedAtMs":..., "durationMs":...}, those three keys and no other.
struct ToolTiming {
    std::string id;
    std::uint64_t started_at_ms = 0;
    std::uint64_t duration_ms = 0;

    bool valid() const;

    static ToolTiming read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
};

}  // namespace nubo::runners
