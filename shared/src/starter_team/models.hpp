#pragma once
// How strong a coding model is, judged from its name, and the strongest of a CLI's models: the
// choice the starter team and every varied pick of a back-end make.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::starter_team {

// One CLI the owner has, with its models.
struct CliModels {
    std::string cli;
    std::vector<std::string> models;
    bool operator==(const CliModels&) const = default;
};

// 0 (small models) to 4 (the largest), by the words in the name.
int tier(std::string_view model);
// The runs of 1 to 7 ASCII digits in the name, in order ("gpt-5.3-codex" gives 5, 3).
std::vector<std::uint32_t> version(std::string_view model);
// The highest tier, then the greatest version, then the earliest in the list; none for an empty list.
std::optional<std::string> strongest(const std::vector<std::string>& models);

}  // namespace nubo::starter_team
