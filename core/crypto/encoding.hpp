#pragma once
// Text forms of bytes: lower-case hexadecimal, URL-safe base64 without padding, and standard
// base64 with padding.
#include "core/crypto/bytes.hpp"
#include "core/error.hpp"

#include <string>
#include <string_view>

namespace nubo::core::crypto {

std::string to_hex(ByteView data);

// Alphabet A-Z a-z 0-9 '-' '_', no '=' padding.
std::string base64url_encode(ByteView data);
// Alphabet A-Z a-z 0-9 '+' '/', padded with '=' to a multiple of four.
std::string base64_encode(ByteView data);
// Strict: only that alphabet, no padding, no leftover bits set, no impossible length. The error
// names the offending offset.
Result<Bytes> base64url_decode(std::string_view text);
// Strict standard base64: '+' and '/', padding to a multiple of four required, '=' only as that
// padding, no other character (white space included), no leftover bits set.
Result<Bytes> base64_decode(std::string_view text);

}  // namespace nubo::core::crypto
