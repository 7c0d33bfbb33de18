#include "shared/src/expertise/tags.hpp"

#include "core/text.hpp"

#include <algorithm>

namespace nubo::expertise {

namespace {

constexpr std::size_t kMaxTagBytes = 40;
constexpr std::size_t kMaxTags = 8;

}  // namespace

std::optional<std::string> normalize_tag(std::string_view raw) {
    auto text = core::text::trim(raw);
    while (text.starts_with('#')) text.remove_prefix(1);
    auto lowered = core::text::lower(text);
    std::string tag;
    for (std::size_t i = 0; i < lowered.size();) {
        auto start = i;
        auto c = core::text::next_code_point(lowered, i);
        if (core::text::is_alphanumeric(c) || c == U'.' || c == U'/' || c == U'-') {
            tag.append(lowered, start, i - start);
        } else {
            tag += '-';
        }
    }
    auto first = tag.find_first_not_of('-');
    if (first == std::string::npos) return std::nullopt;
    tag = tag.substr(first, tag.find_last_not_of('-') - first + 1);
    if (tag.size() > kMaxTagBytes) return std::nullopt;
    return tag;
}

std::vector<std::string> merge_tags(const std::vector<std::string>& existing, const std::vector<std::string>& added) {
    std::vector<std::string> out;
    auto add = [&](const std::string& raw) {
        auto tag = normalize_tag(raw);
        if (tag && std::ranges::find(out, *tag) == out.end()) out.push_back(std::move(*tag));
    };
    for (const auto& t : existing) add(t);
    for (const auto& t : added) add(t);
    if (out.size() > kMaxTags) out.resize(kMaxTags);
    return out;
}

}  // namespace nubo::expertise
