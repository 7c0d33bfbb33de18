#include "shared/src/setup_scan/scan_request.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace nubo::setup_scan {

namespace {
constexpr std::array<std::string_view, 4> kKnownSources = {"claude", "codex", "cursor", "omp"};
constexpr std::uint32_t kDefaultDays = 30;
constexpr std::uint32_t kMaxDays = 365;
}  // namespace

std::optional<ScanRequest> ScanRequest::create(const std::vector<std::string>& sources, std::uint32_t days) {
    ScanRequest out;
    for (auto known : kKnownSources) {
        if (std::ranges::find(sources, known) != sources.end()) out.sources.emplace_back(known);
    }
    if (out.sources.empty()) return std::nullopt;
    out.days = std::clamp<std::uint32_t>(days, 1, kMaxDays);
    return out;
}

std::string ScanRequest::names() const {
    std::vector<std::string> labels;
    for (const auto& source : sources) labels.emplace_back(source_label(source));
    return list(labels, "and");
}

std::string_view source_label(std::string_view source) {
    if (source == "claude") return "Claude Code";
    if (source == "codex") return "Codex";
    if (source == "cursor") return "Cursor";
    if (source == "omp") return "omp";
    return "a CLI";
}

std::string list(const std::vector<std::string>& items, std::string_view word) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " " + std::string(word) + " " : std::string(", ");
        out += items[i];
    }
    return out;
}

ScanRequest ScanRequest::read_json(core::json::Reader& r) {
    ScanRequest s;
    s.sources = r.required<std::vector<std::string>>("sources");
    s.days = r.required<std::uint32_t>("days");
    return s;
}

void ScanRequest::write_json(core::json::ObjectWriter& w) const { w.field("sources", sources).field("days", days); }

std::optional<ScanRequest> requested(const std::optional<nlohmann::json>& asked_by) {
    if (!asked_by || !asked_by->is_object()) return std::nullopt;
    auto kind = asked_by->find("kind");
    if (kind == asked_by->end() || *kind != "setup_scan") return std::nullopt;
    auto listed = asked_by->find("sources");
    if (listed == asked_by->end() || !listed->is_array()) return std::nullopt;
    std::vector<std::string> sources;
    for (const auto& s : *listed) {
        if (s.is_string()) sources.push_back(s.get<std::string>());
    }
    std::uint32_t days = kDefaultDays;
    auto d = asked_by->find("days");
    if (d != asked_by->end()) {
        // Whole non-negative numbers only; beyond 32 bits they saturate before the clamp.
        if (d->is_number_unsigned()) days = static_cast<std::uint32_t>(std::min<std::uint64_t>(d->get<std::uint64_t>(), UINT32_MAX));
        else if (d->is_number_integer() && d->get<std::int64_t>() >= 0)
            days = static_cast<std::uint32_t>(std::min<std::int64_t>(d->get<std::int64_t>(), UINT32_MAX));
    }
    return ScanRequest::create(sources, days);
}

}  // namespace nubo::setup_scan
