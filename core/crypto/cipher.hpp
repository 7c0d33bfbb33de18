#pragma once
// Symmetric ciphers over OpenSSL.
#include "core/crypto/bytes.hpp"
#include "core/error.hpp"

namespace nubo::core::crypto {

// AES-256 in CBC mode with PKCS#7 padding: a 32-byte key and a 16-byte IV. Decryption fails on a
// ciphertext that is not whole blocks or does not end in valid padding.
Result<Bytes> aes_256_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext);
Result<Bytes> aes_256_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext);

}  // namespace nubo::core::crypto
