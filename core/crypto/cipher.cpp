#include "core/crypto/cipher.hpp"

#include <openssl/evp.h>

#include <memory>

namespace nubo::core::crypto {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kBlock = 16;

Result<Bytes> cbc(bool encrypt, ByteView key, ByteView iv, ByteView input) {
    if (key.size() != kKeySize) return fail("AES-256 needs a 32-byte key");
    if (iv.size() != kBlock) return fail("AES-CBC needs a 16-byte IV");
    if (!encrypt && input.size() % kBlock != 0) return fail("ciphertext is not a whole number of blocks");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
        return fail("AES init failed");
    Bytes out(input.size() + kBlock);
    int len = 0;
    int total = 0;
    if (!input.empty() &&
        EVP_CipherUpdate(ctx.get(), out.data(), &len, input.data(), static_cast<int>(input.size())) != 1)
        return fail(encrypt ? "AES encryption failed" : "AES decryption failed");
    total = len;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + total, &len) != 1)
        return fail(encrypt ? "AES encryption failed" : "bad padding");
    total += len;
    out.resize(static_cast<std::size_t>(total));
    return out;
}

}  // namespace

Result<Bytes> aes_256_cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext) {
    return cbc(true, key, iv, plaintext);
}

Result<Bytes> aes_256_cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext) {
    return cbc(false, key, iv, ciphertext);
}

}  // namespace nubo::core::crypto
