#pragma once
// The local app session: in local mode a request is trusted only when it carries a secret that
// the desktop application holds (the secret itself in the "x-nubo-app-session" header, or, for
// browser pages, a cookie derived from it).
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::http {
class Headers;
class Request;
}  // namespace nubo::core::http
namespace nubo::world {
class WorldStore;
}

namespace nubo::auth {

inline constexpr std::string_view kAppSessionHeader = "x-nubo-app-session";
inline constexpr std::string_view kAppSessionCookie = "nubo-app-session";
// A secret or saved session counts only with at least this many characters.
inline constexpr std::size_t kMinAppSessionChars = 32;

// A product setting by its name without prefix ("APP_SESSION_FILE"): NUBO_ first, then the older
// MIREL_; none when unset or not UTF-8.
std::optional<std::string> product_setting(std::string_view name);

using SettingLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The secret from APP_SESSION_SECRET, else the APP_SESSION_FILE, else a fresh one (64 hex
// digits), which is then saved to the file when one is named: written owner-only to a temporary
// file beside it and renamed into place. Never fails; a file that cannot be written is logged.
std::string make_app_session(const SettingLookup& setting);
// The process's secret: made on first use and then kept.
const std::string& load_app_session();
// Only a configured secret (setting, else file); fails when there is none.
Result<std::string> saved_app_session(const SettingLookup& setting = product_setting);

// How a request proved the app session.
enum class AppSessionProof { header, cookie };

// The header holding the secret itself wins; otherwise the cookie holding
// app_session_cookie_value, unless "sec-fetch-site" says the request came from another site.
std::optional<AppSessionProof> app_session_proof(const core::http::Headers& headers, std::string_view secret);
inline bool app_session_ok(const core::http::Headers& headers, std::string_view secret) {
    return app_session_proof(headers, secret).has_value();
}

// Lower-case hex HMAC-SHA256 of a fixed label, keyed with the secret.
std::string app_session_cookie_value(std::string_view secret);

// The user a local request acts as: the nil UUID, unless the request came straight from this
// machine (loopback peer, no forwarding headers), proved the session with the header, and names
// an existing user in "x-world-user".
core::Task<Result<Uuid>> disabled_auth_user(const world::WorldStore& store, const core::http::Request& req,
                                            AppSessionProof proof);

}  // namespace nubo::auth
