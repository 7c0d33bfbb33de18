#pragma once
// Pull requests as the system tracks them (a GitHub pull-request address), and repository names
// of the form owner/name.
#include "core/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::git_names {

inline constexpr std::string_view kGithubHost = "github.com";
inline constexpr std::string_view kBadRepo = "repository must be an owner/name GitHub repository";

// A view into the address it was read from.
struct TrackedPr {
    std::string_view url;
    std::string_view repo;  // owner/name as written in the address
    std::int32_t number = 0;

    // Exactly "https://github.com/{owner}/{name}/pull/{number}" (the host in any case), nothing
    // before or after; none otherwise.
    static std::optional<TrackedPr> parse(std::string_view url);
    // Same number, and the same repository ignoring ASCII case.
    bool same_identity(const TrackedPr& other) const;
};

// The text itself when it is owner/name: two parts of 1 to 100 letters, digits, '-', '.' and
// '_', neither "." nor "..", not starting with '-'.
Result<std::string_view> validate_repo(std::string_view text);
// What a person or agent wrote as a repository ("acme/tool.git/", "https://github.com/acme/tool")
// as owner/name.
Result<std::string> github_repo(std::string_view text);

}  // namespace nubo::git_names
