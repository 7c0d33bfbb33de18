#pragma once
// How a folder shows in a process listing: the path as given and as resolved, and whether a
// command line (with its environment) names the folder or something inside it.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::quest_storage {

// The path as text, then its resolved form when that differs.
std::vector<std::string> spellings(const std::filesystem::path& path);
// The needle occurs followed by the end, white space, a quote, an apostrophe or "/" (so a longer
// name that merely begins with it does not count).
bool mentions(std::string_view text, std::string_view needle);

}  // namespace nubo::quest_storage
