#pragma once
// The powers an agent holds unless its person revoked them, in their fixed order.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::powers {

inline constexpr std::array<std::string_view, 11> kPowers = {
    "manage_agents", "assign_others", "schedules", "install", "oversee",      "manage_quests",
    "feeds",         "teams",         "worldbuild", "govern", "manage_powers"};

// The powers not revoked, in catalogue order.
std::vector<std::string_view> held(const std::vector<std::string>& revoked);
// Exactly one of the catalogue's names (no trimming, case kept).
bool is_power(std::string_view name);
// The catalogue's names that some entry equals after trimming, in catalogue order, each once.
std::vector<std::string> normalize(const std::vector<std::string>& names);

}  // namespace nubo::powers
