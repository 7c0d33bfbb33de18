#include "shared/src/git_names/tracked_pr.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace nubo::git_names {

namespace {

bool repo_part_ok(std::string_view part) {
    if (part.empty() || part.size() > 100 || part == "." || part == ".." || part.front() == '-') return false;
    return std::ranges::all_of(part, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

}  // namespace

Result<std::string_view> validate_repo(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) return fail(std::string(kBadRepo));
    if (!repo_part_ok(text.substr(0, slash)) || !repo_part_ok(text.substr(slash + 1))) return fail(std::string(kBadRepo));
    return text;
}

Result<std::string> github_repo(std::string_view text) {
    auto rest = core::text::trim(text);
    for (std::string_view scheme : {"https://", "http://"}) {
        auto prefix = std::string(scheme) + std::string(kGithubHost) + "/";
        if (rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    while (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.size() >= 4 && rest.ends_with(".git")) rest.remove_suffix(4);
    return std::string(NUBO_TRY(validate_repo(rest)));
}

std::optional<TrackedPr> TrackedPr::parse(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.find("://") != 5 || !url.starts_with(kScheme)) return std::nullopt;
    auto rest = url.substr(kScheme.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || core::text::lower_ascii(rest.substr(0, slash)) != kGithubHost)
        return std::nullopt;
    rest.remove_prefix(slash + 1);
    auto pull = rest.rfind("/pull/");
    if (pull == std::string_view::npos) return std::nullopt;
    auto repo = rest.substr(0, pull);
    auto digits = rest.substr(pull + 6);
    if (!validate_repo(repo) || digits.empty() || digits.size() > 10 || digits.front() == '0') return std::nullopt;
    std::int64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > 2147483647) return std::nullopt;
    return TrackedPr{url, repo, static_cast<std::int32_t>(n)};
}

bool TrackedPr::same_identity(const TrackedPr& other) const {
    return number == other.number && core::text::lower_ascii(repo) == core::text::lower_ascii(other.repo);
}

}  // namespace nubo::git_names
