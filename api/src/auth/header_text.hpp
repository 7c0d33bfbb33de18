#pragma once
// Small readers of header text shared by the authentication checks.
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::auth {

// Bytes 0x20 to 0x7E and tabs only.
bool visible_ascii(std::string_view s);
// White space (ASCII) removed at both ends.
std::string_view trim_space(std::string_view s);
// A "cookie" header value as (name, value) pairs in order: split at ';', pieces trimmed, each split
// at its first '='; pieces without '=' are skipped.
std::vector<std::pair<std::string_view, std::string_view>> cookie_pairs(std::string_view header);

}  // namespace nubo::auth
