#include "shared/src/pricing/pricing.hpp"

#include "core/env.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace nubo::pricing {

namespace {

constexpr std::string_view kTarget = "nubo_shared::pricing";

struct Row {
    std::string_view model;
    Rates rates;
};

constexpr std::array<Row, 23> kBuiltIn = {{
    {"composer-2.5", {0.5, 0.05, 2.5}},
    {"composer-2.5-fast", {3, 0.3, 15}},
    {"composer-2", {0.5, 0.05, 2.5}},
    {"composer-2-fast", {3, 0.3, 15}},
    {"claude-fable-5.2", {8, 0.2, 40}},
    {"claude-fable-5.1", {10, 0.25, 50}},
    {"claude-fable-5", {10, 1, 50}},
    {"claude-opus-5.5", {4, 0.2, 20}},
    {"claude-opus-5", {5, 0.5, 25}},
    {"claude-sonnet-5.5", {2, 0.1, 10}},
    {"claude-sonnet-5", {2, 0.2, 10}},
    {"claude-haiku-5.5", {0.1, 0.01, 0.5}},
    {"gpt-5.6-sol", {4.4, 0.44, 22}},
    {"gpt-5.6-terra", {2, 0.2, 12}},
    {"gpt-5.6-luna", {0.2, 0.02, 1.2}},
    {"gpt-5.5", {5, 0.5, 30}},
    {"gpt-5.3-codex", {1.75, 0.175, 14}},
    {"gpt-5.2-codex", {1.75, 0.175, 14}},
    {"gpt-5.2", {1.75, 0.175, 14}},
    {"grok-4.7", {2, 0.5, 6}},
    {"grok-4.6", {2, 0.5, 6}},
    {"grok-4.5", {2, 0.5, 6}},
    {"kimi-k3", {0.19, 0.18, 16}},
}};

// Suffixes that pick an effort or a speed of a model whose price they do not change.
constexpr std::array<std::string_view, 10> kEffortWords = {"low",    "max",    "fast",    "none",    "high",
                                                           "xhigh",  "medium", "latest",  "minimal", "thinking"};

bool single_digit(std::string_view s) { return s.size() == 1 && s[0] >= '0' && s[0] <= '9'; }

bool date_piece(std::string_view s) {
    return s.size() == 8 && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> candidates(std::string_view model) {
    std::vector<std::string> out{canonical(model)};
    for (;;) {
        const auto& last = out.back();
        auto dash = last.rfind('-');
        if (dash == std::string::npos || dash == 0) break;
        auto word = std::string_view(last).substr(dash + 1);
        if (std::ranges::find(kEffortWords, word) == kEffortWords.end()) break;
        out.push_back(last.substr(0, dash));
    }
    return out;
}

}  // namespace

Catalog::Catalog(std::unordered_map<std::string, Rates> built_in, std::map<std::string, Rates> overrides)
    : built_in_(std::move(built_in)), overrides_(std::move(overrides)) {}

std::optional<Rates> Catalog::rates(std::string_view model) const {
    auto trimmed = core::text::lower_ascii(core::text::trim(model));
    if (trimmed.empty() || trimmed == "default" || trimmed == "auto") return std::nullopt;
    auto names = candidates(trimmed);
    std::shared_lock lock(mutex_);
    if (auto hit = overrides_.find(trimmed); hit != overrides_.end()) return hit->second;
    for (const auto& name : names) {
        if (auto hit = overrides_.find(name); hit != overrides_.end()) return hit->second;
        if (auto hit = built_in_.find(name); hit != built_in_.end()) return hit->second;
    }
    return std::nullopt;
}

void Catalog::merge(const std::unordered_map<std::string, Rates>& rows) {
    std::unique_lock lock(mutex_);
    for (const auto& [name, r] : rows) built_in_[name] = r;
}

Catalog Catalog::standard(std::map<std::string, Rates> overrides) {
    std::unordered_map<std::string, Rates> built_in;
    for (const auto& row : kBuiltIn) built_in.emplace(canonical(row.model), row.rates);
    return Catalog(std::move(built_in), std::move(overrides));
}

Catalog& catalog() {
    static Catalog instance = [] {
        auto text = core::env::get("WORLD_PRICING");
        return Catalog::standard(text ? parse_overrides(*text) : std::map<std::string, Rates>{});
    }();
    return instance;
}

std::string canonical(std::string_view model) {
    auto name = core::text::lower_ascii(core::text::trim(model));
    if (auto bracket = name.find('['); bracket != std::string::npos) name.resize(bracket);
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (name.starts_with("cursor-")) name.erase(0, 7);

    std::vector<std::string_view> pieces;
    std::string_view rest = name;
    for (;;) {
        auto dash = rest.find('-');
        pieces.push_back(rest.substr(0, dash));
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    if (date_piece(pieces.back())) pieces.pop_back();

    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!out.empty()) out += '-';
        out += pieces[i];
        // "5-5" is version 5.5, not two pieces.
        if (single_digit(pieces[i]) && i + 1 < pieces.size() && single_digit(pieces[i + 1])) {
            out += '.';
            out += pieces[++i];
        }
    }
    return out;
}

std::optional<Rates> rates(std::string_view model) { return catalog().rates(model); }

std::map<std::string, Rates> parse_overrides(std::string_view text) {
    std::map<std::string, Rates> out;
    auto doc = core::json::parse(text);
    if (!doc || !doc->value().is_object()) {
        if (!core::text::is_blank(text))
            core::log::warn(kTarget,
                            "WORLD_PRICING is not a JSON object of model to [input, cached, output] dollars per "
                            "million tokens");
        return out;
    }
    for (const auto& [key, value] : doc->value().items()) {
        if (!value.is_array()) continue;
        auto price = [&](std::size_t i) { return i < value.size() && value[i].is_number() ? value[i].get<double>() : 0.0; };
        out[core::text::lower_ascii(core::text::trim(key))] = Rates{price(0), price(1), price(2)};
    }
    return out;
}

}  // namespace nubo::pricing
