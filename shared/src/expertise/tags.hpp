#pragma once
// The tags that say what an agent is good at, kept clean and comparable.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::expertise {

// Trimmed, leading "#" dropped, lower-cased, every character but letters, numbers, "-", "." and
// "/" made "-", dashes trimmed; none when that leaves nothing or more than 40 bytes.
std::optional<std::string> normalize_tag(std::string_view raw);

// The existing tags, then the new ones, each normalised, without failures and repeats, at most 8:
// the existing tags keep their places.
std::vector<std::string> merge_tags(const std::vector<std::string>& existing, const std::vector<std::string>& added);

}  // namespace nubo::expertise
