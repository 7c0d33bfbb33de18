#include "shared/src/runners/pr_urls.hpp"

#include "core/text.hpp"
#include "shared/src/git_names/tracked_pr.hpp"

#include <algorithm>

namespace nubo::runners {

bool plausible_pr_url(std::string_view url) {
    if (url.size() < 8 || url.size() > 512 || !url.starts_with("https://")) return false;
    for (std::size_t i = 0; i < url.size();) {
        auto c = core::text::next_code_point(url, i);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || core::text::is_white_space(c) || c == '"' || c == '<' ||
            c == '>' || c == '\\')
            return false;
    }
    auto pull = url.rfind("/pull/");
    if (pull == std::string_view::npos) return false;
    auto number = url.substr(pull + 6);
    return !number.empty() && std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

bool pr_url_matches(std::string_view url, std::string_view repo, std::int64_t number) {
    auto pr = git_names::TrackedPr::parse(url);
    return pr && pr->number == number && core::text::lower_ascii(pr->repo) == core::text::lower_ascii(repo);
}

}  // namespace nubo::runners
