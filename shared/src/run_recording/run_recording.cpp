#include "shared/src/run_recording/run_recording.hpp"

#include "shared/src/cli_errors/cli_errors.hpp"
#include "shared/src/pricing/pricing.hpp"

#include <algorithm>

namespace nubo::run_recording {

namespace {

constexpr const char* kCost = "cost_usd";

double priced(std::string_view model, const Billed& b) {
    auto r = pricing::rates(model);
    if (!r) return 0;
    return (static_cast<double>(b.input_tokens) * r->input + static_cast<double>(b.cached_input_tokens) * r->cached +
            static_cast<double>(b.output_tokens) * r->output) /
           1'000'000;
}

}  // namespace

Account account(std::string_view backend, std::string_view model, const nlohmann::json& baseline,
                const ReportedUsage& reported) {
    Account out;
    out.marks = baseline.is_object() ? baseline : nlohmann::json::object();
    const auto& usage = reported.usage;
    auto counted = usage;
    if (backend == "codex") {
        usage.record(out.marks);
        counted = usage.since(baseline);
        if (usage.counts_afresh(baseline)) out.restarted = {"input_tokens", "cached_input_tokens", "output_tokens"};
    }
    out.billed = {0, counted.input_tokens, counted.cached_input_tokens, counted.output_tokens};

    double c = reported.cost_usd;
    if (c > 0 && (backend == "opencode" || backend == "omp")) {
        out.billed.cost_usd = c;
    } else if (c > 0) {
        double previous = 0;
        if (baseline.is_object()) {
            auto it = baseline.find(kCost);
            if (it != baseline.end() && it->is_number()) previous = it->get<double>();
        }
        out.marks[kCost] = c;
        if (c >= previous) {
            out.billed.cost_usd = c - previous;
        } else {
            out.billed.cost_usd = std::min(priced(model, out.billed), c);
            out.restarted.emplace_back(kCost);
        }
    } else {
        out.billed.cost_usd = priced(model, out.billed);
    }
    return out;
}

nlohmann::json raise_baseline(const nlohmann::json& stored, const nlohmann::json& marks,
                              const std::vector<std::string>& restarted) {
    auto out = stored.is_object() ? stored : nlohmann::json::object();
    if (!marks.is_object()) return out;
    for (const auto& [key, value] : marks.items()) {
        if (!value.is_number()) continue;
        auto have = out.find(key);
        bool fresh = std::ranges::find(restarted, key) != restarted.end();
        if (fresh || have == out.end() || !have->is_number() || have->get<double>() < value.get<double>())
            out[key] = value;
    }
    return out;
}

bool accounts_spend(std::string_view kind) { return kind != "action" && kind != "publish"; }

bool shows_activity(std::string_view kind) { return kind != "aside" && accounts_spend(kind); }

bool waits_for_space(std::string_view kind, std::string_view error) {
    if (kind != "task" && kind != "review" && kind != "publish" && kind != "followup") return false;
    auto failure = cli_errors::classify(error);
    return failure && failure->kind == cli_errors::FailureKind::disk_full;
}

}  // namespace nubo::run_recording
