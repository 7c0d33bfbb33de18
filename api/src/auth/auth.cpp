#include "api/src/auth/auth.hpp"

#include "api/src/auth/app_session.hpp"
#include "api/src/auth/header_text.hpp"
#include "api/src/auth/local_policy.hpp"
#include "api/src/auth/session_token.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/state.hpp"
#include "core/env.hpp"
#include "core/log/log.hpp"
#include "core/log/throttle.hpp"
#include "core/utf8.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace nubo::auth {

namespace {

constexpr std::string_view kTarget = "nubo_api::auth";
constexpr std::size_t kMinSecretChars = 16;

using core::http::Headers;
using core::http::Method;
using core::http::Next;
using core::http::Request;
using core::http::Response;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes that are not "%" and two hex digits stay as they are; text that does not decode to
// UTF-8 is used undecoded.
std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    if (!core::valid_utf8(out)) return std::string(text);
    return out;
}

// A chunk suffix: an unsigned decimal number, "+" allowed in front.
std::optional<std::uint64_t> chunk_number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

std::optional<std::string> whole_cookie(const Pairs& pairs, std::string_view name) {
    for (auto [n, v] : pairs)
        if (n == name) return std::string(v);
    return std::nullopt;
}

std::optional<std::string> chunked_cookie(const Pairs& pairs, std::string_view name) {
    std::vector<std::pair<std::uint64_t, std::string_view>> chunks;
    for (auto [n, v] : pairs) {
        if (n.size() <= name.size() + 1 || !n.starts_with(name) || n[name.size()] != '.') continue;
        if (auto number = chunk_number(n.substr(name.size() + 1))) chunks.emplace_back(*number, v);
    }
    if (chunks.empty()) return std::nullopt;
    std::stable_sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& c : chunks) out += c.second;
    return out;
}

bool unsafe_method(Method m) { return m != Method::get && m != Method::head && m != Method::options; }

// A cookie is sent along with requests that other sites start; an unsafe one must come from a
// page of this site.
bool cross_site(const Headers& headers) {
    if (auto site = headers.get("sec-fetch-site"))
        return !visible_ascii(*site) || (*site != "none" && *site != "same-origin");
    if (auto origin = headers.get("origin"))
        return !visible_ascii(*origin) || !LocalPolicy::current().origin_ok(*origin);
    return false;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xc0) != 0x80) ++n;
    return n;
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Anyone can send these as often as they like: a flood must not flood the log.
core::log::Throttled& refused_tokens() {
    static core::log::Throttled t(core::log::Level::warn, kTarget, "Refused session tokens");
    return t;
}
core::log::Throttled& refused_pages() {
    static core::log::Throttled t(core::log::Level::warn, kTarget, "Refused requests from other pages");
    return t;
}

core::Task<Response> local_mode(const api::AppState& state, Request& req, Next next) {
    if (req.headers().contains("cf-connecting-ip")) co_return Response(401);
    if (!LocalPolicy::current().page_ok(req.headers())) {
        core::log::Fields fields;
        if (auto host = req.header("host")) fields.push_back({"host", *host});
        if (auto origin = req.header("origin")) fields.push_back({"origin", *origin});
        refused_pages().write("AUTH_DISABLED=true refused a request that did not come from this app's own pages; "
                              "list the exact origin in AUTH_DISABLED_ORIGINS if this was you",
                              fields);
        co_return Response(401);
    }
    auto proof = app_session_proof(req.headers(), load_app_session());
    if (!proof) {
        core::log::debug(kTarget,
                         "AUTH_DISABLED=true refused a request without the app session; open Nubo from the desktop "
                         "app, or run nubo-api login-link in development");
        co_return Response(401);
    }
    auto user = co_await disabled_auth_user(state.store, req, *proof);
    if (!user) co_return api::internal(user.error()).into_response();
    req.set_extension(UserId{*user});
    co_return co_await next(req);
}

core::Task<Response> authenticate(const api::AppState& state, Request& req, Next next) {
    if (auth_disabled()) co_return co_await local_mode(state, req, next);
    auto user = signed_in_user(req);
    if (!user) co_return Response(user.error());
    req.set_extension(*user);
    co_return co_await next(req);
}

}  // namespace

bool auth_disabled() {
    auto v = core::env::get("AUTH_DISABLED");
    return v && *v == "true";
}

std::string default_bind_host(const char* docker_marker) {
    struct stat st {};
    if (::stat(docker_marker, &st) == 0) return "0.0.0.0";
    // Any value of the Kubernetes variable counts, even one that is not valid UTF-8.
    if (auth_disabled() && !core::env::is_set("KUBERNETES_SERVICE_HOST")) return "127.0.0.1";
    return "0.0.0.0";
}

std::optional<SessionToken> extract_token(const Headers& headers) {
    if (auto auth = headers.get("authorization")) {
        if (visible_ascii(*auth) && auth->size() >= 7 && auth->starts_with("Bearer "))
            return SessionToken{percent_decoded(auth->substr(7)), std::string(kSecureSessionCookie),
                                TokenSource::bearer};
    }
    auto cookie = headers.get("cookie");
    if (!cookie || !visible_ascii(*cookie)) return std::nullopt;
    auto pairs = cookie_pairs(*cookie);
    for (auto name : {kSecureSessionCookie, kSessionCookie}) {
        auto value = whole_cookie(pairs, name);
        if (!value) value = chunked_cookie(pairs, name);
        if (value) return SessionToken{percent_decoded(*value), std::string(name), TokenSource::cookie};
    }
    return std::nullopt;
}

std::expected<UserId, int> signed_in_user(const Request& req) {
    auto token = extract_token(req.headers());
    if (!token) return std::unexpected(401);
    // Only a token that the cookie supplied rides along on other sites' requests; any other
    // Authorization header proves nothing about where the request came from.
    if (token->source == TokenSource::cookie && unsafe_method(req.method()) && cross_site(req.headers()))
        return std::unexpected(403);

    auto secret = core::env::get("AUTH_SECRET");
    if (!secret || char_count(trim_space(*secret)) < kMinSecretChars) {
        core::log::error(kTarget,
                         "AUTH_SECRET is missing or shorter than 16 characters, so no session can be trusted; set it "
                         "to the same value the website uses");
        return std::unexpected(500);
    }
    auto claims = decrypt_session_token(token->token, *secret, token->salt);
    if (!claims) {
        refused_tokens().write("JWT decrypt failed: " + claims.error().what());
        return std::unexpected(401);
    }
    auto user = session_user(*claims, now_seconds());
    if (!user) return std::unexpected(401);
    return UserId{*user};
}

core::http::Layer authentication(const api::StatePtr& state) {
    return [state](Request& req, Next next) { return authenticate(*state, req, next); };
}

}  // namespace nubo::auth
