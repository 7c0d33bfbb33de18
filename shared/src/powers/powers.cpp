#include "shared/src/powers/powers.hpp"

#include <algorithm>

namespace nubo::powers {

std::vector<std::string_view> held(const std::vector<std::string>& revoked) {
    std::vector<std::string_view> out;
    for (auto power : kPowers)
        if (std::find(revoked.begin(), revoked.end(), power) == revoked.end()) out.push_back(power);
    return out;
}

}  // namespace nubo::powers
