#include "core/crypto/gcm.hpp"

#include <openssl/evp.h>

#include <memory>

namespace nubo::core::crypto {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free); }

bool sizes_ok(ByteView key, ByteView nonce) { return key.size() == kGcmKeySize && nonce.size() == kGcmNonceSize; }

}  // namespace

Result<Bytes> aes_256_gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
    if (!sizes_ok(key, nonce)) return fail("AES-256-GCM needs a 32-byte key and a 12-byte nonce");
    auto ctx = new_ctx();
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
        return fail("AES-GCM init failed");
    int len = 0;
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return fail("AES-GCM encryption failed");
    Bytes out(plaintext.size() + kGcmTagSize);
    int total = 0;
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
        return fail("AES-GCM encryption failed");
    total = plaintext.empty() ? 0 : len;
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return fail("AES-GCM encryption failed");
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), out.data() + total) != 1)
        return fail("AES-GCM encryption failed");
    out.resize(static_cast<std::size_t>(total) + kGcmTagSize);
    return out;
}

Result<Bytes> aes_256_gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
    if (!sizes_ok(key, nonce)) return fail("AES-256-GCM needs a 32-byte key and a 12-byte nonce");
    if (sealed.size() < kGcmTagSize) return fail("AES-GCM ciphertext is shorter than its tag");
    const std::size_t body = sealed.size() - kGcmTagSize;
    auto ctx = new_ctx();
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
        return fail("AES-GCM init failed");
    int len = 0;
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return fail("AES-GCM decryption failed");
    // Room beyond the body, so that the final call never gets an empty buffer.
    Bytes out(body + kGcmTagSize);
    int total = 0;
    if (body > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(body)) != 1)
        return fail("AES-GCM decryption failed");
    total = body > 0 ? len : 0;
    // The tag is only read by OpenSSL; the cast is its API's.
    auto* tag = const_cast<std::uint8_t*>(sealed.data() + body);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag) != 1)
        return fail("AES-GCM decryption failed");
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return fail("AES-GCM authentication failed");
    total += len;
    out.resize(static_cast<std::size_t>(total));
    return out;
}

}  // namespace nubo::core::crypto
