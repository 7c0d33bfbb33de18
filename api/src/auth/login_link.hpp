#pragma once
// One-time sign-in links for local mode: a short-lived code signed with the app session secret,
// which GET /api/app-session trades once for the app-session cookie. `nubo-api login-link`
// prints such a link; the desktop application mints the same codes for its own window.
#include "core/error.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::auth {

// How long a minted code stays valid.
inline constexpr std::int64_t kLoginCodeSeconds = 120;
inline constexpr std::string_view kNoSavedSession =
    "No app session found. Start the API with AUTH_DISABLED=true and NUBO_APP_SESSION_FILE set first.";
inline constexpr std::string_view kBadLinkText =
    "This link is wrong, used or expired. Open Nubo from the desktop app, or run nubo-api login-link for a fresh one.";

// Lower-case hex HMAC-SHA256, keyed with the secret, of a fixed label and the decimal expiry.
std::string login_code_mac(std::string_view secret, std::int64_t expiry);
// base (trailing '/' removed) + "/api/app-session?code=" + expiry "." mac, expiring in 120 s.
std::string login_link(std::string_view base, std::string_view secret);

// Codes already traded, each kept until it expires, so a code works once.
class UsedCodes {
public:
    // Forgets expired codes; false when `mac` was used before, else remembers it.
    bool take(std::int64_t expiry, std::string_view mac, std::int64_t now);

private:
    std::mutex mutex_;  // guards used_
    std::vector<std::pair<std::int64_t, std::string>> used_;
};

// A well-formed code for this secret, expiring within the next 120 s, not used before; a code
// that passes is marked used.
bool login_code_ok(std::string_view code, std::string_view secret, std::int64_t now, UsedCodes& used);
// login_code_ok now, against the codes this process has taken.
bool take_login_code(std::string_view code, std::string_view secret);

// Where a link points: the argument when not blank, else WORLD_APP_URL when not blank, else
// http://localhost:FRONTEND_PORT (3000 unless a valid port).
std::string login_link_base(std::optional<std::string_view> argument);

// `nubo-api login-link [base]`: prints a fresh link for the saved app session and a line end.
Result<void> print_login_link(std::optional<std::string_view> argument);

}  // namespace nubo::auth
