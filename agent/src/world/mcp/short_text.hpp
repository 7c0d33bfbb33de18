#pragma once
// The text shortener of the tool replies.
#include <cstddef>
#include <string>
#include <string_view>

namespace nubo::mcp {

// Line feeds become spaces; more than `limit` characters are cut to the first `limit` and "…".
std::string short_text(std::string_view text, std::size_t limit);

}  // namespace nubo::mcp
