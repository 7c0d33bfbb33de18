#include "shared/src/powers/powers.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace nubo::powers {

bool is_power(std::string_view name) {
    return std::ranges::any_of(kCatalogue, [&](const Power& p) { return p.name == name; });
}

std::vector<std::string> normalize(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& power : kCatalogue)
        if (std::ranges::any_of(names, [&](const std::string& n) { return core::text::trim(n) == power.name; }))
            out.emplace_back(power.name);
    return out;
}

}  // namespace nubo::powers
