#pragma once
// Session tokens minted as the web front end mints them, for the route tests and for the
// benchmarks that sign in to a real nubo-api.
#include "core/uuid.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace nubo::testing {

inline constexpr std::string_view kAuthSecret = "a-secret-the-website-also-holds-1";

std::int64_t unix_now();
// The claims the website writes: {"id": user, "exp": exp}.
std::string session_claims(const Uuid& user, std::int64_t exp);
// The protected header the website writes.
inline constexpr std::string_view kTokenHeader = R"({"alg":"dir","enc":"A256CBC-HS512"})";
// An encrypted session token for those claims, as the website issues it (or with another
// protected header and encrypted-key part, tagged all the same).
std::string session_token(std::string_view claims, std::string_view secret = kAuthSecret,
                          std::string_view salt = "authjs.session-token", std::string_view header = kTokenHeader,
                          std::string_view encrypted_key = {});
// A token over the given IV and ciphertext bytes, tagged correctly for the secret and salt.
std::string sealed_token(std::string_view iv, std::string_view ciphertext, std::string_view secret = kAuthSecret,
                         std::string_view salt = "authjs.session-token", std::string_view header = kTokenHeader,
                         std::string_view encrypted_key = {});
// A cookie header carrying a valid session of `user` for an hour.
std::string session_cookie(const Uuid& user);

}  // namespace nubo::testing
