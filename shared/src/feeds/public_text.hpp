#pragma once
// Fetching a text that someone named by its address, from the public internet only: no private
// or local address, directly, by name resolution or by a redirect, unless WORLD_FEEDS_ALLOW_PRIVATE
// is "1" or "true" (the rules of public_address.hpp).
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace nubo::feeds {

// The trimmed address when its scheme and host may be fetched; else why not. Names are checked
// when the connection is made.
Result<std::string> check_url(std::string_view text);

// GET of the address, following at most four redirects; an error status, an address that check_url
// refuses, or a body over `limit` bytes ("the file is larger than {limit / 1024} KB") is an error.
// The body as UTF-8, invalid sequences replaced.
core::Task<Result<std::string>> get_public_text(std::string url, std::size_t limit);

}  // namespace nubo::feeds
