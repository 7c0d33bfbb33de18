#pragma once
// Who is calling a person-facing request: the website's session token (Bearer header or session
// cookies) in normal mode, the local app session in local mode. The layer puts the caller's
// UserId into the request; every refusal is a bare status.
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"
#include "core/uuid.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::auth {

// The signed-in person, put into every person-facing request by the authentication layer.
struct UserId {
    Uuid id{};
};

inline constexpr std::string_view kSecureSessionCookie = "__Secure-authjs.session-token";
inline constexpr std::string_view kSessionCookie = "authjs.session-token";

// Local mode is on only when AUTH_DISABLED is exactly "true".
bool auth_disabled();

// "0.0.0.0" in a container (the marker file exists), "127.0.0.1" in local mode outside
// Kubernetes, else "0.0.0.0".
std::string default_bind_host(const char* docker_marker = "/.dockerenv");

enum class TokenSource { bearer, cookie };

struct SessionToken {
    std::string token;
    std::string salt;  // the cookie name the key is derived with
    TokenSource source;
};

// From "Authorization: Bearer <token>", else from the session cookies (whole, then chunks; the
// secure name first). None when there is no token, or the cookie header has bytes outside
// visible ASCII.
std::optional<SessionToken> extract_token(const core::http::Headers& headers);

// Normal mode: the caller named by a valid, unexpired session token, or the refusal status
// (401; 403 for a cross-site unsafe request carrying the cookie; 500 without a usable secret).
std::expected<UserId, int> signed_in_user(const core::http::Request& req);

// The layer; outermost of the three person-facing layers.
core::http::Layer authentication(const api::StatePtr& state);

}  // namespace nubo::auth
