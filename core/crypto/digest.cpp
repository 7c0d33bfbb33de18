#include "core/crypto/digest.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <memory>

namespace nubo::core::crypto {

namespace {

// OpenSSL reads a null key pointer as "no key"; an empty key must still point somewhere.
const std::uint8_t kNothing[1] = {0};
const std::uint8_t* some(ByteView v) { return v.data() ? v.data() : kNothing; }

Bytes hmac(const EVP_MD* md, ByteView key, ByteView data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    // One-shot HMAC cannot fail for a built-in digest and a key of any length.
    HMAC(md, some(key), static_cast<int>(key.size()), some(data), data.size(), out.data(), &len);
    out.resize(len);
    return out;
}

}  // namespace

Bytes sha256(ByteView data) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(some(data), data.size(), out.data());
    return out;
}

Bytes hmac_sha256(ByteView key, ByteView data) { return hmac(EVP_sha256(), key, data); }
Bytes hmac_sha512(ByteView key, ByteView data) { return hmac(EVP_sha512(), key, data); }

Result<Bytes> hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    if (!kdf) return fail("HKDF is not available");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), EVP_KDF_CTX_free);
    if (!ctx) return fail("HKDF is not available");

    char digest[] = "SHA256";
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(some(ikm)),
                                                    ikm.size());
    // An absent salt and an empty one are the same to HKDF (a key of zeros either way).
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                        const_cast<std::uint8_t*>(salt.data()), salt.size());
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(some(info)),
                                                    info.size());
    params[n] = OSSL_PARAM_construct_end();

    Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return fail("HKDF derivation failed");
    return out;
}

bool constant_time_equal(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace nubo::core::crypto
