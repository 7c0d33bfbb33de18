// The website's session token as a request carries it, with a fixed secret: the compact form, its
// base64url parts and header, decryption, and then the claims.
#include "api/src/auth/session_token.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto claims = nubo::auth::decrypt_session_token(input, "fuzz secret", "authjs.session-token");
    if (claims) (void)nubo::auth::session_user(*claims, 0);
    // The claims reader sees outside JSON only after decryption; give it the raw input too.
    (void)nubo::auth::session_user(input, 0);
    return 0;
}
