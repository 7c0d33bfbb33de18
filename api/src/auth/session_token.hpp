#pragma once
// The website's session token: an encrypted JSON Web Token (compact form, "dir" key management,
// A256CBC-HS512 content encryption) whose key is derived from the secret shared with the web
// front end and the cookie name. Only the claims "id" and "exp" are read.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::auth {

// The token's plaintext claims. The error text is what the refusal logs ("Invalid JWE: expected
// 5 parts, got 4", "JWE tag verification failed", ...).
Result<std::string> decrypt_session_token(std::string_view token, std::string_view secret, std::string_view salt);

// The "id" claim when it is a UUID and "exp" (whole seconds since the epoch, a 64-bit integer)
// is at or after `now_seconds`; none otherwise.
std::optional<Uuid> session_user(std::string_view claims, std::int64_t now_seconds);

}  // namespace nubo::auth
