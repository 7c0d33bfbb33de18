#pragma once
// Digests, MACs and key derivation over OpenSSL.
#include "core/crypto/bytes.hpp"
#include "core/error.hpp"

#include <cstddef>

namespace nubo::core::crypto {

Bytes sha256(ByteView data);
Bytes hmac_sha256(ByteView key, ByteView data);
Bytes hmac_sha512(ByteView key, ByteView data);

// HKDF (extract and expand) over SHA-256; `length` bytes of output keying material.
Result<Bytes> hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length);

// Equal length and equal bytes, looking at every byte whatever the first difference. Lengths are
// not treated as secret.
bool constant_time_equal(ByteView a, ByteView b);

}  // namespace nubo::core::crypto
