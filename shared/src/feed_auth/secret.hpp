#pragma once
// A webhook feed's shared secret: how a new one is made and how it is sealed for storage. The
// plain secret is never stored; its sealed form is bound to the feed's id.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/environment/sealing.hpp"

#include <string>
#include <string_view>

namespace nubo::feed_auth {

// The sealing name of every webhook secret.
inline constexpr std::string_view kSecretName = "feed-webhook-secret";

// "nbwh_" and 32 random bytes as 64 lower-case hex digits.
Result<std::string> new_secret();
// Seals the secret with the current secrets key for this feed.
Result<environment::Sealed> seal(const Uuid& feed_id, std::string_view secret);
// A fresh secret, sealed; the plain secret is dropped here.
Result<environment::Sealed> seal_new_secret(const Uuid& feed_id);

}  // namespace nubo::feed_auth
