// Normal-mode authentication: where the session token is found, how it is decrypted and checked,
// the cross-site check on cookie sessions, and the refusals with their log lines.
#include "api/src/auth/auth.hpp"
#include "api/src/auth/session_token.hpp"
#include "api/tests/support/auth_support.hpp"
#include "core/crypto/cipher.hpp"
#include "core/crypto/digest.hpp"
#include "core/log/throttle.hpp"

#include <gtest/gtest.h>

using namespace nubo;
using auth::SessionToken;
using auth::TokenSource;
using nubo::testing::kAuthSecret;
using nubo::testing::LogCapture;
using nubo::testing::ScopedEnv;
using nubo::testing::sealed_token;
using nubo::testing::session_claims;
using nubo::testing::session_token;
using nubo::testing::unix_now;

namespace {

constexpr const char* kUser = "0b9d6a4e-2f4c-4d8e-9a51-3c7f0e2d1b6a";
constexpr std::string_view kSecure = "__Secure-authjs.session-token";
constexpr std::string_view kPlain = "authjs.session-token";

// Made with the openssl command line and Python's hmac, not with this program's code: secret
// kAuthSecret, salt "authjs.session-token", IV 00..0f, claims {"id": kUser, "exp": 4102444800,
// "name": "Ada"}.
constexpr std::string_view kForeignToken =
    "eyJhbGciOiJkaXIiLCJlbmMiOiJBMjU2Q0JDLUhTNTEyIn0..AAECAwQFBgcICQoLDA0ODw."
    "mcaKu6lKqVVssMjKShMMXq0AFpdZ42w3-fmqHlfFqRUyrw2aNRwWtlOVVLZL9DmhLZrbNaA5cYn6yJYmeGOWa6QKyFkSY4NtiomC_p4SEMk."
    "8KPFU_iWR-RUSTab3So4KWvws8_6jIbmNXcEDZwngyw";

Uuid user_id() { return *core::parse_uuid(kUser); }

core::http::Request request(std::string_view method, std::vector<std::pair<std::string, std::string>> headers) {
    core::http::Request req;
    req.set_method(method);
    req.set_target("/api/world/rules");
    for (const auto& [k, v] : headers) req.headers().add(k, v);
    return req;
}

}  // namespace

TEST(SessionToken, OpensATokenMadeElsewhereOnlyWithItsSecretAndSalt) {
    auto claims = auth::decrypt_session_token(kForeignToken, kAuthSecret, kPlain);
    ASSERT_TRUE(claims) << claims.error().what();
    EXPECT_EQ(auth::session_user(*claims, unix_now()), user_id());

    auto other_salt = auth::decrypt_session_token(kForeignToken, kAuthSecret, kSecure);
    ASSERT_FALSE(other_salt);
    EXPECT_EQ(other_salt.error().what(), "JWE tag verification failed");
    EXPECT_FALSE(auth::decrypt_session_token(kForeignToken, "another-secret-of-enough-length", kPlain));
}

TEST(SessionToken, RefusalsSayWhatIsWrong) {
    std::string good = session_token(session_claims(user_id(), unix_now() + 60));
    auto keyed = [](std::string_view header, std::string_view encrypted_key = {}) {
        return session_token(session_claims(user_id(), unix_now() + 60), kAuthSecret, kPlain, header, encrypted_key);
    };
    // The tag's last character carries padding bits that must stay zero: flip the one before it.
    std::string flipped_tag = good;
    auto& tag_char = flipped_tag[flipped_tag.size() - 2];
    tag_char = tag_char == 'A' ? 'B' : 'A';
    std::string iv(16, '\x01');
    struct Case {
        std::string token;
        std::string error;  // a prefix of the error
    };
    const Case cases[] = {
        {"a.b.c.d", "Invalid JWE: expected 5 parts, got 4"},
        {"a.b.c.d.e.f", "Invalid JWE: expected 5 parts, got 6"},
        {good + "=", "invalid base64url"},
        {flipped_tag, "JWE tag verification failed"},
        {sealed_token(std::string(12, '\x01'), std::string(16, 'x')), "AES init failed"},
        // Tagged correctly but not whole blocks, then whole blocks with broken padding.
        {sealed_token(iv, std::string(20, 'x')), "AES decrypt failed"},
        {sealed_token(iv, std::string(16, 'x')), "AES decrypt failed"},
        // Tagged with the right key, but not in the one form the website writes.
        {keyed(R"({"alg":"none","enc":"A256CBC-HS512"})"), "Invalid JWE: unsupported alg"},
        {keyed(R"({"enc":"A256CBC-HS512"})"), "Invalid JWE: unsupported alg"},
        {keyed(R"({"alg":"dir","enc":"A128CBC-HS256"})"), "Invalid JWE: unsupported enc"},
        {keyed(R"({"alg":"dir","enc":"A256CBC-HS512","crit":["b64"]})"), "Invalid JWE: unsupported crit"},
        {keyed(R"({"alg":"dir","alg":"none","enc":"A256CBC-HS512"})"),
         "Invalid JWE: unreadable protected header"},
        {keyed("[]"), "Invalid JWE: unreadable protected header"},
        {keyed(nubo::testing::kTokenHeader, "key"), "Invalid JWE: a direct key takes no encrypted key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        auto r = auth::decrypt_session_token(c.token, kAuthSecret, kPlain);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().what().starts_with(c.error)) << r.error().what();
    }
    // Members the website may add, in any order, do not matter.
    auto with_kid = keyed(R"({"enc":"A256CBC-HS512","kid":"k1","alg":"dir"})");
    EXPECT_TRUE(auth::decrypt_session_token(with_kid, kAuthSecret, kPlain));
}

TEST(SessionToken, ClaimsNeedAUuidAndAnIntegerExpiry) {
    const std::int64_t now = 1'800'000'000;
    const std::string id = R"("id":")" + std::string(kUser) + R"(")";
    struct Case {
        std::string claims;
        bool accepted;
    };
    const Case cases[] = {
        {"{" + id + R"(,"exp":1800000000})", true},  // expires this very second
        {"{" + id + R"(,"exp":1799999999})", false},
        {"{" + id + R"(,"exp":1800000000.0})", false},
        {"{" + id + R"(,"exp":"1800000001"})", false},
        {"{" + id + R"(,"exp":9223372036854775808})", false},
        {"{" + id + "}", false},
        {R"({"id":"not-a-uuid","exp":1900000000})", false},
        {R"({"id":42,"exp":1900000000})", false},
        {R"({"exp":1900000000})", false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claims);
        auto user = auth::session_user(c.claims, now);
        EXPECT_EQ(user.has_value(), c.accepted);
        if (user) {
            EXPECT_EQ(*user, user_id());
        }
    }
}

TEST(ExtractToken, BearerFirstThenCookiesInTheirOrder) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> token;
        std::string_view salt;
        TokenSource source;
    };
    const Case cases[] = {
        {"bearer", {{"authorization", "Bearer abc"}}, "abc", kSecure, TokenSource::bearer},
        {"bearer percent-decoded", {{"authorization", "Bearer a%2Eb"}}, "a.b", kSecure, TokenSource::bearer},
        {"bearer not UTF-8 once decoded", {{"authorization", "Bearer x%FF"}}, "x%FF", kSecure, TokenSource::bearer},
        {"bearer beats cookies",
         {{"authorization", "Bearer abc"}, {"cookie", "authjs.session-token=zzz"}},
         "abc",
         kSecure,
         TokenSource::bearer},
        {"lower-case scheme falls through",
         {{"authorization", "bearer abc"}, {"cookie", "authjs.session-token=zzz"}},
         "zzz",
         kPlain,
         TokenSource::cookie},
        {"chunks in number order",
         {{"cookie",
           "authjs.session-token.10=c; authjs.session-token.2=b; authjs.session-token.0=a; "
           "authjs.session-token.+1=1; authjs.session-token.-1=no; authjs.session-token.x=no"}},
         "a1bc",
         kPlain,
         TokenSource::cookie},
        {"whole secure cookie beats its chunks",
         {{"cookie", "__Secure-authjs.session-token.0=chunk; __Secure-authjs.session-token=whole"}},
         "whole",
         kSecure,
         TokenSource::cookie},
        {"secure chunks beat the plain cookie",
         {{"cookie", "authjs.session-token=plain; __Secure-authjs.session-token.0=chunk"}},
         "chunk",
         kSecure,
         TokenSource::cookie},
        {"no session cookie", {{"cookie", "other=1; authjs.session-token"}}, std::nullopt, {}, {}},
        {"cookie bytes outside ASCII", {{"cookie", "authjs.session-token=abc; x=\xc3\xa9"}}, std::nullopt, {}, {}},
        {"nothing", {}, std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto req = request("GET", c.headers);
        auto found = auth::extract_token(req.headers());
        ASSERT_EQ(found.has_value(), c.token.has_value());
        if (!found) continue;
        EXPECT_EQ(found->token, *c.token);
        EXPECT_EQ(found->salt, c.salt);
        EXPECT_EQ(found->source, c.source);
    }
}

TEST(SignedInUser, CrossSiteCheckGuardsOnlyCookieSessionsOnUnsafeMethods) {
    ScopedEnv secret("AUTH_SECRET", std::string(kAuthSecret));
    auto token = session_token(session_claims(user_id(), unix_now() + 60));
    std::pair<std::string, std::string> cookie{"cookie", "authjs.session-token=" + token};
    // A Bearer token's key is derived with the secure cookie's name.
    std::pair<std::string, std::string> bearer{
        "authorization", "Bearer " + session_token(session_claims(user_id(), unix_now() + 60), kAuthSecret, kSecure)};
    struct Case {
        const char* method;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;  // 200: signed in
    };
    const Case cases[] = {
        {"POST", {cookie, {"sec-fetch-site", "same-site"}}, 403},
        // Any other Authorization header does not lift the check off a cookie session.
        {"POST", {cookie, {"sec-fetch-site", "same-site"}, {"authorization", "x"}}, 403},
        {"POST", {cookie, {"sec-fetch-site", "cross-site"}, {"authorization", "bearer " + token}}, 403},
        {"POST", {cookie, {"sec-fetch-site", ""}}, 403},
        {"POST", {cookie, {"sec-fetch-site", "same-origin"}}, 200},
        {"DELETE", {cookie, {"sec-fetch-site", "none"}}, 200},
        {"GET", {cookie, {"sec-fetch-site", "cross-site"}}, 200},
        {"POST", {cookie, {"origin", "http://evil.test"}}, 403},
        {"POST", {cookie, {"origin", "http://localhost:3000"}}, 200},
        {"POST", {cookie}, 200},
        {"POST", {bearer, {"sec-fetch-site", "cross-site"}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.headers.back().first + ": " + c.headers.back().second);
        auto user = auth::signed_in_user(request(c.method, c.headers));
        if (c.status == 200) {
            ASSERT_TRUE(user) << user.error();
            EXPECT_EQ(user->id, user_id());
        } else {
            ASSERT_FALSE(user);
            EXPECT_EQ(user.error(), c.status);
        }
    }
}

TEST(SignedInUser, RefusalsAndTheirLogLines) {
    LogCapture log;
    {
        // No token: refused before the missing secret is noticed.
        ScopedEnv no_secret("AUTH_SECRET", std::nullopt);
        EXPECT_EQ(auth::signed_in_user(request("GET", {})).error(), 401);
        EXPECT_TRUE(log.records().empty());
        // A cross-site request is refused before the secret too.
        EXPECT_EQ(auth::signed_in_user(request("POST", {{"cookie", "authjs.session-token=junk"},
                                                        {"sec-fetch-site", "cross-site"}}))
                      .error(),
                  403);
        EXPECT_EQ(auth::signed_in_user(request("GET", {{"authorization", "Bearer a.b"}})).error(), 500);
        EXPECT_EQ(log.with_message("AUTH_SECRET is missing or shorter than 16 characters, so no session can be "
                                   "trusted; set it to the same value the website uses")
                      .size(),
                  1u);
    }
    {
        // Fifteen characters are too few however many blanks surround them; sixteen are enough,
        // and the blanks are part of the key.
        ScopedEnv short_secret("AUTH_SECRET", "   0123456789abcde   ");
        EXPECT_EQ(auth::signed_in_user(request("GET", {{"authorization", "Bearer a.b"}})).error(), 500);
        std::string padded = "  0123456789abcdef  ";
        ScopedEnv secret("AUTH_SECRET", padded);
        auto with_blanks = session_token(session_claims(user_id(), unix_now() + 60), padded, kSecure);
        auto trimmed = session_token(session_claims(user_id(), unix_now() + 60), "0123456789abcdef", kSecure);
        EXPECT_TRUE(auth::signed_in_user(request("GET", {{"authorization", "Bearer " + with_blanks}})));
        EXPECT_EQ(auth::signed_in_user(request("GET", {{"authorization", "Bearer " + trimmed}})).error(), 401);
    }
    ScopedEnv secret("AUTH_SECRET", std::string(kAuthSecret));
    EXPECT_EQ(auth::signed_in_user(request("GET", {{"cookie", "authjs.session-token=a.b.c.d"}})).error(), 401);
    auto failed = log.with_message("JWT decrypt failed: Invalid JWE: expected 5 parts, got 4");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, core::log::Level::warn);
    EXPECT_EQ(failed[0].target, "nubo_api::auth");

    // An expired session is refused without a word.
    auto count = log.records().size();
    auto expired = session_token(session_claims(user_id(), unix_now() - 1), kAuthSecret, kSecure);
    EXPECT_EQ(auth::signed_in_user(request("GET", {{"authorization", "Bearer " + expired}})).error(), 401);
    EXPECT_EQ(log.records().size(), count);
}

TEST(SignedInUser, AFloodOfRefusedTokensWritesAFewLinesAndACount) {
    LogCapture log;
    ScopedEnv secret("AUTH_SECRET", std::string(kAuthSecret));
    auto wrong = session_token(session_claims(user_id(), unix_now() + 60), "another-secret-of-enough-length", kSecure);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(auth::signed_in_user(request("GET", {{"authorization", "Bearer " + wrong}})).error(), 401);
    EXPECT_EQ(log.with_message("JWT decrypt failed: JWE tag verification failed").size(), 10u);
    core::log::flush_throttled();
    auto summary = log.with_message("Refused session tokens: 190 more left out of the log in the last 60 s");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].fields["left_out"], "190");
    EXPECT_EQ(summary[0].target, "nubo_api::auth");
}

TEST(AuthMode, OnlyExactlyTrueTurnsLocalModeOn) {
    for (auto [value, on] : {std::pair<const char*, bool>{"true", true}, {"True", false}, {"1", false},
                             {" true", false}, {nullptr, false}}) {
        ScopedEnv env("AUTH_DISABLED", value ? std::optional<std::string>(value) : std::nullopt);
        EXPECT_EQ(auth::auth_disabled(), on) << (value ? value : "unset");
    }
}
