// The hand-off of a one-time sign-in link in local mode; public, full path.
#include "api/src/routes/app_session.hpp"

#include "api/src/auth/app_session.hpp"
#include "api/src/auth/auth.hpp"
#include "api/src/auth/header_text.hpp"
#include "api/src/auth/local_policy.hpp"
#include "api/src/auth/login_link.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "core/json/error.hpp"
#include "core/log/log.hpp"
#include "core/log/throttle.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::routes::app_session {

namespace {

constexpr std::string_view kTarget = "nubo_api::auth";
constexpr std::string_view kCookieAttributes = "; HttpOnly; SameSite=Strict; Path=/; Max-Age=2592000";

struct Handoff {
    std::optional<std::string> code;
    std::optional<std::string> next;  // the page to land on

    static Result<Handoff> from_query(const core::http::QueryParams& query) {
        Handoff out;
        for (std::string_view key : {"code", "next"}) {
            auto all = query.get_all(key);
            if (all.size() > 1) return fail(core::json::duplicate_field(key));
            if (all.empty()) continue;
            (key == "code" ? out.code : out.next) = std::string(all.front());
        }
        return out;
    }
};

// A path on this site: one leading '/', no backslash, no control character.
bool safe_next(std::string_view next) {
    if (!next.starts_with('/') || next.starts_with("//") || next.find('\\') != std::string_view::npos) return false;
    for (std::size_t i = 0; i < next.size(); ++i) {
        auto c = static_cast<unsigned char>(next[i]);
        if (c < 0x20 || c == 0x7f) return false;
        // U+0080 to U+009F are 0xC2 0x80..0x9F in UTF-8.
        if (c == 0xc2 && i + 1 < next.size() && static_cast<unsigned char>(next[i + 1]) <= 0x9f) return false;
    }
    return true;
}

// Anyone can send wrong codes as often as they like: a flood must not flood the log.
core::log::Throttled& refused_handoffs() {
    static core::log::Throttled t(core::log::Level::warn, kTarget, "Refused app session handoffs");
    return t;
}

// Sets the app-session cookie and redirects (303) for a good code in local mode; refuses with 401
// otherwise.
core::Task<api::ApiResult<>> handoff(Query<Handoff> query, Request& req) {
    if (!auth::auth_disabled() || req.headers().contains("cf-connecting-ip") ||
        !auth::LocalPolicy::current().page_ok(req.headers()) || !query->code)
        co_return std::unexpected(api::status(401));
    const auto& secret = auth::load_app_session();
    if (!auth::take_login_code(*query->code, secret)) {
        refused_handoffs().write("Refused an app session handoff with a wrong, used or expired code; open Nubo from "
                                 "the desktop app or run nubo-api login-link for a fresh link");
        // In words, for the browser tab the link was opened in.
        co_return Response::text(std::string(auth::kBadLinkText), 401);
    }
    std::string location = "/world";
    if (query->next) {
        auto next = auth::trim_space(*query->next);
        if (safe_next(next)) location = std::string(next);
    }
    if (!auth::visible_ascii(location)) co_return std::unexpected(api::status(401));
    Response r(303);
    r.headers.set("set-cookie", std::string(auth::kAppSessionCookie) + "=" + auth::app_session_cookie_value(secret) +
                                    std::string(kCookieAttributes));
    r.headers.set("location", location);
    r.headers.set("cache-control", "no-store");
    r.headers.set("referrer-policy", "no-referrer");
    co_return r;
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr&) { r.get<handoff>("/api/app-session"); }

}  // namespace nubo::routes::app_session
