#pragma once
// Paths name a value inside a document, in one form for JSON and YAML alike: "$" is the whole
// document, ".name" a member whose key is a plain word, ["odd key"] any other member and [2] an
// element of a list.
#include <cstddef>
#include <string>
#include <string_view>

namespace nubo::core::json {

inline constexpr std::string_view kRootPath = "$";

void append_key(std::string& path, std::string_view key);
void append_index(std::string& path, std::size_t index);

// `path` followed by the member `key`.
std::string member_path(std::string_view path, std::string_view key);
// "at line 3, column 12"; empty when the position is unknown (line 0).
std::string location_text(std::size_t line, std::size_t column);

}  // namespace nubo::core::json
