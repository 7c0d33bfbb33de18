#include "shared/src/feed_auth/secret.hpp"

#include "core/crypto/encoding.hpp"
#include "core/crypto/random.hpp"

#include <algorithm>

namespace nubo::feed_auth {

namespace {

constexpr std::string_view kSecretPrefix = "nbwh_";
constexpr std::size_t kSecretBytes = 32;
constexpr std::string_view kNoRandom = "could not make a webhook secret";
constexpr std::string_view kNoKey =
    "webhook feeds need WORLD_SECRETS_KEY set on this Nubo, so their secret can be stored encrypted";

}  // namespace

Result<std::string> new_secret() {
    auto bytes = core::crypto::random_bytes(kSecretBytes);
    if (!bytes) return fail(std::string(kNoRandom));
    return std::string(kSecretPrefix) + core::crypto::to_hex(*bytes);
}

Result<environment::Sealed> seal(const Uuid& feed_id, std::string_view secret) {
    if (!environment::configured()) return fail(std::string(kNoKey));
    auto key = NUBO_TRY(environment::master_key());
    return environment::encrypt(key, feed_id, kSecretName, secret);
}

Result<environment::Sealed> seal_new_secret(const Uuid& feed_id) {
    auto secret = NUBO_TRY(new_secret());
    auto sealed = seal(feed_id, secret);
    std::fill(secret.begin(), secret.end(), '\0');
    return sealed;
}

}  // namespace nubo::feed_auth
