#include "shared/src/starter_team/models.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <initializer_list>

namespace nubo::starter_team {

namespace {

bool has_any(std::string_view name, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](auto w) { return name.find(w) != std::string_view::npos; });
}

// Negative when a is weaker than b, zero when equal, positive when stronger.
int compare(std::string_view a, std::string_view b) {
    if (int t = tier(a) - tier(b); t != 0) return t;
    auto va = version(a);
    auto vb = version(b);
    // Number by number; when one is a prefix of the other the longer one ranks higher.
    if (va < vb) return -1;
    if (vb < va) return 1;
    return 0;
}

}  // namespace

int tier(std::string_view model) {
    auto name = core::text::lower(model);
    if (has_any(name, {"haiku", "mini", "nano", "lite", "flash", "small"})) return 0;
    if (name == "default" || name == "auto") return 1;
    if (has_any(name, {"sonnet"})) return 2;
    if (has_any(name, {"opus", "pro", "max"})) return 4;
    return 3;
}

std::vector<std::uint32_t> version(std::string_view model) {
    std::vector<std::uint32_t> out;
    std::size_t i = 0;
    while (i < model.size()) {
        if (model[i] < '0' || model[i] > '9') {
            ++i;
            continue;
        }
        auto start = i;
        std::uint32_t v = 0;
        while (i < model.size() && model[i] >= '0' && model[i] <= '9') {
            if (i - start < 7) v = v * 10 + static_cast<std::uint32_t>(model[i] - '0');
            ++i;
        }
        // Longer runs are date stamps, not versions.
        if (i - start <= 7) out.push_back(v);
    }
    return out;
}

std::optional<std::string> strongest(const std::vector<std::string>& models) {
    const std::string* best = nullptr;
    for (const auto& m : models)
        if (!best || compare(m, *best) > 0) best = &m;
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace nubo::starter_team
