#include "shared/src/runners/usage.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>

namespace nubo::runners {

namespace {

constexpr std::uint64_t kMaxCount = 100'000'000'000ULL;
constexpr double kMaxCost = 100'000;
constexpr std::size_t kMaxToolIdChars = 200;
constexpr std::uint64_t kMaxDurationMs = 604'800'000ULL;  // seven days
constexpr std::uint64_t kMaxSafeInteger = (1ULL << 53) - 1;

// A baseline total counts only as a non-negative integer; anything else is 0.
std::uint64_t mark(const nlohmann::json& baseline, const char* key) {
    if (!baseline.is_object()) return 0;
    auto it = baseline.find(key);
    if (it == baseline.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    std::uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out) || __builtin_add_overflow(out, c, &out))
        return std::numeric_limits<std::uint64_t>::max();
    return out;
}

struct Measured {
    RunnerUsage usage;
    bool afresh = false;
};

Measured measure(const RunnerUsage& now, const nlohmann::json& baseline) {
    std::array<std::uint64_t, 3> current = {now.input_tokens, now.cached_input_tokens, now.output_tokens};
    std::array<std::uint64_t, 3> before = {mark(baseline, "input_tokens"), mark(baseline, "cached_input_tokens"),
                                           mark(baseline, "output_tokens")};
    bool lower = current[0] < before[0] || current[1] < before[1] || current[2] < before[2];
    if (lower) {
        auto total = saturating_sum(current[0], current[1], current[2]);
        auto before_total = saturating_sum(before[0], before[1], before[2]);
        if (total < (1ULL << 63) && before_total > 2 * total) return {now, true};
    }
    auto diff = [](std::uint64_t a, std::uint64_t b) { return a >= b ? a - b : 0; };
    return {RunnerUsage{diff(current[0], before[0]), diff(current[1], before[1]), diff(current[2], before[2]),
                        now.context_tokens},
            false};
}

}  // namespace

bool RunnerUsage::plausible() const {
    return input_tokens <= kMaxCount && cached_input_tokens <= kMaxCount && output_tokens <= kMaxCount &&
           context_tokens <= kMaxCount;
}

RunnerUsage RunnerUsage::since(const nlohmann::json& baseline) const { return measure(*this, baseline).usage; }

bool RunnerUsage::counts_afresh(const nlohmann::json& baseline) const { return measure(*this, baseline).afresh; }

void RunnerUsage::record(nlohmann::json& value) const {
    if (!value.is_object()) value = nlohmann::json::object();
    value["input_tokens"] = input_tokens;
    value["cached_input_tokens"] = cached_input_tokens;
    value["output_tokens"] = output_tokens;
}

RunnerUsage RunnerUsage::read_json(core::json::Reader& r) {
    RunnerUsage u;
    u.input_tokens = r.defaulted<std::uint64_t>("input_tokens");
    u.cached_input_tokens = r.defaulted<std::uint64_t>("cached_input_tokens");
    u.output_tokens = r.defaulted<std::uint64_t>("output_tokens");
    u.context_tokens = r.defaulted<std::uint64_t>("context_tokens");
    return u;
}

void RunnerUsage::write_json(core::json::ObjectWriter& w) const {
    w.field("input_tokens", input_tokens).field("cached_input_tokens", cached_input_tokens).field("output_tokens", output_tokens);
    if (context_tokens != 0) w.field("context_tokens", context_tokens);
}

ToolTiming ToolTiming::read_json(core::json::Reader& r) {
    r.deny_unknown({"id", "startedAtMs", "durationMs"});
    ToolTiming t;
    t.id = r.required<std::string>("id");
    t.started_at_ms = r.required<std::uint64_t>("startedAtMs");
    t.duration_ms = r.required<std::uint64_t>("durationMs");
    return t;
}

void ToolTiming::write_json(core::json::ObjectWriter& w) const {
    w.field("id", id).field("startedAtMs", started_at_ms).field("durationMs", duration_ms);
}

bool plausible_cost(double cost) { return std::isfinite(cost) && cost >= 0 && cost <= kMaxCost; }

bool ToolTiming::valid() const {
    if (core::text::is_blank(id) || core::text::count_code_points(id) > kMaxToolIdChars) return false;
    for (std::size_t i = 0; i < id.size();) {
        auto c = core::text::next_code_point(id, i);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return duration_ms <= kMaxDurationMs && started_at_ms >= 1 && started_at_ms <= kMaxSafeInteger &&
           duration_ms <= kMaxSafeInteger - started_at_ms;
}

}  // namespace nubo::runners
