#pragma once
// Bearer tokens of devices and leases (and the secret part of API tokens): 32 random bytes as
// URL-safe base64 without padding. Only a token's SHA-256 digest is ever stored.
#include "core/crypto/bytes.hpp"
#include "core/error.hpp"

#include <string>
#include <string_view>

namespace nubo::runners {

inline constexpr std::string_view kNoRandom = "secure random generation failed";

// 43 characters of A-Z a-z 0-9 '-' '_'. Fails, never falls back to a weaker source, when the
// operating system's random source does.
Result<std::string> random_token();
// The 32 raw digest bytes of the token exactly as presented.
core::crypto::Bytes token_hash(std::string_view token);

}  // namespace nubo::runners
