#pragma once
// AES-256-GCM with additional authenticated data, over OpenSSL. The tag is 16 bytes and travels
// appended to the ciphertext.
#include "core/crypto/bytes.hpp"
#include "core/error.hpp"

#include <cstddef>

namespace nubo::core::crypto {

inline constexpr std::size_t kGcmKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// Seals with a 32-byte key and a 12-byte nonce; gives the ciphertext with the tag appended.
Result<Bytes> aes_256_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// Opens what aes_256_gcm_seal made. Any mismatch (key, nonce, aad, altered bytes) is an error that
// says nothing about the value.
Result<Bytes> aes_256_gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed);

}  // namespace nubo::core::crypto
