#include "api/src/auth/session_token.hpp"

#include "core/crypto/cipher.hpp"
#include "core/crypto/digest.hpp"
#include "core/crypto/encoding.hpp"
#include "core/json/parse.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

namespace nubo::auth {

namespace {

namespace crypto = core::crypto;

constexpr std::size_t kKeyBytes = 64;
constexpr std::size_t kTagBytes = 32;
constexpr std::size_t kIvBytes = 16;

std::vector<std::string_view> split_dots(std::string_view token) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto dot = token.find('.');
        parts.push_back(token.substr(0, dot));
        if (dot == std::string_view::npos) break;
        token.remove_prefix(dot + 1);
    }
    return parts;
}

// The one form the website writes: direct use of the shared key ("dir", so no encrypted key) and
// AES-256-CBC with HMAC-SHA-512. Any other header is refused even when it is tagged with our key,
// and so is a critical extension, since none is understood here.
Result<void> check_header(std::string_view encoded, std::string_view encrypted_key) {
    if (!encrypted_key.empty()) return fail("Invalid JWE: a direct key takes no encrypted key");
    auto text = NUBO_TRY(crypto::base64url_decode(encoded));
    auto doc = core::json::parse(crypto::to_text(text));
    if (!doc || !doc->value().is_object()) return fail("Invalid JWE: unreadable protected header");
    const auto& header = doc->value();
    auto alg = header.find("alg");
    auto enc = header.find("enc");
    if (alg == header.end() || *alg != "dir") return fail("Invalid JWE: unsupported alg");
    if (enc == header.end() || *enc != "A256CBC-HS512") return fail("Invalid JWE: unsupported enc");
    if (header.contains("crit")) return fail("Invalid JWE: unsupported crit");
    return {};
}

}  // namespace

Result<std::string> decrypt_session_token(std::string_view token, std::string_view secret, std::string_view salt) {
    auto parts = split_dots(token);
    if (parts.size() != 5) return fail("Invalid JWE: expected 5 parts, got " + std::to_string(parts.size()));
    NUBO_TRY(check_header(parts[0], parts[1]));
    // The protected header's text, as sent, is the additional authenticated data.
    std::string_view aad = parts[0];
    auto iv = NUBO_TRY(crypto::base64url_decode(parts[2]));
    auto ciphertext = NUBO_TRY(crypto::base64url_decode(parts[3]));
    auto tag = NUBO_TRY(crypto::base64url_decode(parts[4]));

    std::string info = "Auth.js Generated Encryption Key (" + std::string(salt) + ")";
    auto key = crypto::hkdf_sha256(secret, salt, info, kKeyBytes);
    if (!key) return fail("HKDF expand failed");
    crypto::ByteView mac_key = crypto::ByteView(*key).first(32);
    crypto::ByteView enc_key = crypto::ByteView(*key).last(32);

    std::uint64_t aad_bits = static_cast<std::uint64_t>(aad.size()) * 8;
    crypto::Bytes mac_input;
    mac_input.reserve(aad.size() + iv.size() + ciphertext.size() + 8);
    mac_input.insert(mac_input.end(), aad.begin(), aad.end());
    mac_input.insert(mac_input.end(), iv.begin(), iv.end());
    mac_input.insert(mac_input.end(), ciphertext.begin(), ciphertext.end());
    for (int shift = 56; shift >= 0; shift -= 8) mac_input.push_back(static_cast<std::uint8_t>(aad_bits >> shift));
    auto mac = crypto::hmac_sha512(mac_key, mac_input);
    if (tag.size() != kTagBytes || !crypto::constant_time_equal(tag, crypto::ByteView(mac).first(kTagBytes)))
        return fail("JWE tag verification failed");

    if (iv.size() != kIvBytes) return fail("AES init failed");
    auto plain = crypto::aes_256_cbc_decrypt(enc_key, iv, ciphertext);
    if (!plain) return fail("AES decrypt failed");
    return crypto::to_text(*plain);
}

std::optional<Uuid> session_user(std::string_view claims, std::int64_t now_seconds) {
    auto json = nlohmann::json::parse(claims, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto id = json.find("id");
    auto exp = json.find("exp");
    if (id == json.end() || !id->is_string() || exp == json.end()) return std::nullopt;
    // An unsigned number above the signed range, or any float, is not an expiry.
    if (!exp->is_number_integer() || (exp->is_number_unsigned() && exp->get<std::uint64_t>() > INT64_MAX))
        return std::nullopt;
    auto user = core::parse_uuid(id->get_ref<const std::string&>());
    if (!user) return std::nullopt;
    if (now_seconds > exp->get<std::int64_t>()) return std::nullopt;
    return user;
}

}  // namespace nubo::auth
