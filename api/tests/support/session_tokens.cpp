#include "api/tests/support/session_tokens.hpp"

#include "core/crypto/cipher.hpp"
#include "core/crypto/digest.hpp"
#include "core/crypto/encoding.hpp"
#include "core/crypto/random.hpp"

#include <chrono>

namespace nubo::testing {

namespace crypto = core::crypto;

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string session_claims(const Uuid& user, std::int64_t exp) {
    return R"({"id":")" + core::to_string(user) + R"(","exp":)" + std::to_string(exp) + R"(,"name":"Ada"})";
}

namespace {
crypto::Bytes token_key(std::string_view secret, std::string_view salt) {
    std::string info = "Auth.js Generated Encryption Key (" + std::string(salt) + ")";
    return crypto::hkdf_sha256(secret, salt, info, 64).value();
}
}  // namespace

std::string sealed_token(std::string_view iv, std::string_view ct, std::string_view secret, std::string_view salt,
                         std::string_view header_json, std::string_view encrypted_key) {
    auto key = token_key(secret, salt);
    std::string header = crypto::base64url_encode(header_json);
    std::string mac_input = header + std::string(iv) + std::string(ct);
    std::uint64_t bits = header.size() * 8;
    for (int shift = 56; shift >= 0; shift -= 8) mac_input += static_cast<char>((bits >> shift) & 0xff);
    auto tag = crypto::hmac_sha512(crypto::ByteView(key).first(32), mac_input);
    return header + "." + crypto::base64url_encode(encrypted_key) + "." + crypto::base64url_encode(iv) + "." +
           crypto::base64url_encode(ct) + "." + crypto::base64url_encode(crypto::ByteView(tag).first(32));
}

std::string session_token(std::string_view claims, std::string_view secret, std::string_view salt,
                          std::string_view header, std::string_view encrypted_key) {
    auto key = token_key(secret, salt);
    auto iv = crypto::random_bytes(16).value();
    auto ct = crypto::aes_256_cbc_encrypt(crypto::ByteView(key).last(32), iv, claims).value();
    return sealed_token(crypto::to_text(iv), crypto::to_text(ct), secret, salt, header, encrypted_key);
}

std::string session_cookie(const Uuid& user) {
    return "authjs.session-token=" + session_token(session_claims(user, unix_now() + 3600));
}

}  // namespace nubo::testing
