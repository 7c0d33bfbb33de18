#pragma once
// Texts the outside tool endpoint hands its clients.
#include <cstddef>
#include <string>
#include <string_view>

namespace nubo::mcp {

// The text, or its first `limit` characters followed by " [truncated]" when it has more.
std::string clip(std::string_view text, std::size_t limit);

}  // namespace nubo::mcp
