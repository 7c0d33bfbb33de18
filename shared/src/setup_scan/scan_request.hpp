#pragma once
// The order of a setup scan: which coding-agent programs' local history the person's Mac reads,
// and over how many days. It rides to the Mac as the "setup_scan" member of a job.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::setup_scan {

struct ScanRequest {
    static constexpr bool kReadsArrays = true;
    static constexpr std::string_view kRecordName = "ScanRequest";

    // A non-empty subset of "claude", "codex", "cursor", "omp", in that order, each once.
    std::vector<std::string> sources{};
    std::uint32_t days = 30;  // 1 to 365

    // The only way an order is made: the known sources among `sources` (exact names), in the fixed
    // order; none when no known source is left. Days are brought into 1 to 365.
    static std::optional<ScanRequest> create(const std::vector<std::string>& sources, std::uint32_t days);

    // The programs in words for people: "Claude Code, Codex, Cursor and omp".
    std::string names() const;

    // Both members required; unknown ones skipped.
    static ScanRequest read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;

    bool operator==(const ScanRequest&) const = default;
};

// How people read a source: "Claude Code", "Codex", "Cursor", "omp"; "a CLI" for anything else.
std::string_view source_label(std::string_view source);

// "a", "a and b", "a, b and c" (with `word` in place of "and").
std::string list(const std::vector<std::string>& items, std::string_view word);

// The order kept in a scan session's `asked_by` object ({"kind": "setup_scan", "sources": [...],
// "days": n}); none when the object is no scan order or names no known program.
std::optional<ScanRequest> requested(const std::optional<nlohmann::json>& asked_by);

}  // namespace nubo::setup_scan
