#include "shared/src/powers/powers.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace nubo::powers {

std::vector<std::string_view> held(const std::vector<std::string>& revoked) {
    std::vector<std::string_view> out;
    for (auto power : kPowers)
        if (std::find(revoked.begin(), revoked.end(), power) == revoked.end()) out.push_back(power);
    return out;
}

bool is_power(std::string_view name) { return std::ranges::find(kPowers, name) != kPowers.end(); }

std::vector<std::string> normalize(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (auto power : kPowers)
        if (std::ranges::any_of(names, [&](const std::string& n) { return core::text::trim(n) == power; }))
            out.emplace_back(power);
    return out;
}

}  // namespace nubo::powers
