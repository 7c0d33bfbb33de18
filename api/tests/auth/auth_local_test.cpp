// Local mode: the app session secret and its file, how a request proves the session, the user a
// local request acts as, the layer's refusals, and the one-time sign-in links with their hand-off.
#include "api/src/auth/app_session.hpp"
#include "api/src/auth/auth.hpp"
#include "api/src/auth/login_link.hpp"
#include "api/src/serving/router.hpp"
#include "api/tests/support/auth_support.hpp"
#include "core/tests/http_test_support.hpp"
#include "core/tests/support/temp_dir.hpp"
#include "shared/src/api_tokens/api_token.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

using namespace nubo;
using auth::AppSessionProof;
using nubo::testing::LogCapture;
using nubo::testing::ScopedEnv;
using nubo::testing::TestWorld;

namespace fs = std::filesystem;

namespace {

// Every test of this file that needs the process's secret uses this one, set before first use.
const std::string kSecret(64, 's');

auth::SettingLookup settings(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

using nubo::testing::TempDir;

std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

core::http::Headers headers(std::vector<std::pair<std::string, std::string>> list) {
    core::http::Headers h;
    for (const auto& [k, v] : list) h.add(k, v);
    return h;
}

}  // namespace

TEST(AppSession, SettingThenFileThenAFreshSecretSavedOwnerOnly) {
    TempDir dir;
    LogCapture log;
    auto file = dir / "deep/er/session";

    auto fresh = auth::make_app_session(settings({{"APP_SESSION_FILE", "  " + file.string() + " "}}));
    EXPECT_EQ(fresh.size(), 64u);
    EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(read_file(file), fresh);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(dir / "deep"), 0700u);
    EXPECT_EQ(log.with_message("Wrote the app session; run nubo-api login-link to open Nubo in a browser").size(), 1u);
    // Nothing but the file is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "deep/er"), fs::directory_iterator()), 1);

    // A second start finds the same secret; a short setting is passed over with a warning.
    auto again = auth::make_app_session(
        settings({{"APP_SESSION_FILE", file.string()}, {"APP_SESSION_SECRET", std::string(31, 'x')}}));
    EXPECT_EQ(again, fresh);
    EXPECT_EQ(log.with_message("NUBO_APP_SESSION_SECRET is shorter than 32 characters, so a fresh app session was "
                               "made instead")
                  .size(),
              1u);
    EXPECT_EQ(auth::saved_app_session(settings({{"APP_SESSION_FILE", file.string()}})).value(), fresh);

    std::string configured = "  " + std::string(32, 'c') + "\n";
    EXPECT_EQ(
        auth::make_app_session(settings({{"APP_SESSION_SECRET", configured}, {"APP_SESSION_FILE", file.string()}})),
        std::string(32, 'c'));
    EXPECT_EQ(read_file(file), fresh);

    EXPECT_FALSE(auth::saved_app_session(settings({})));
    EXPECT_FALSE(auth::saved_app_session(settings({{"APP_SESSION_SECRET", std::string(31, 'x')}})));
}

TEST(AppSession, AFileThatCannotBeWrittenLeavesTheSecretInMemory) {
    TempDir dir;
    std::ofstream(dir / "plain") << "not a folder";
    LogCapture log;
    auto secret = auth::make_app_session(settings({{"APP_SESSION_FILE", (dir / "plain/session").string()}}));
    EXPECT_EQ(secret.size(), 64u);
    auto failed = log.with_message("Could not write the app session file");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].fields["path"], (dir / "plain/session").string());
    EXPECT_FALSE(failed[0].fields["error"].empty());
}

TEST(AppSession, ProofByHeaderOrCookie) {
    const std::string secret(40, 'k');
    const std::string cookie = std::string(auth::kAppSessionCookie) + "=" + auth::app_session_cookie_value(secret);
    EXPECT_EQ(auth::app_session_cookie_value(secret).size(), 64u);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<AppSessionProof> proof;
    };
    const Case cases[] = {
        {"header", {{"x-nubo-app-session", " " + secret + " "}}, AppSessionProof::header},
        {"header beats a cross-site fetch", {{"x-nubo-app-session", secret}, {"sec-fetch-site", "same-site"}},
         AppSessionProof::header},
        {"cookie", {{"cookie", "a=1; " + cookie}}, AppSessionProof::cookie},
        {"cookie in a later header", {{"cookie", "a=1"}, {"cookie", cookie}}, AppSessionProof::cookie},
        {"cookie from the same origin", {{"cookie", cookie}, {"sec-fetch-site", "same-origin"}},
         AppSessionProof::cookie},
        {"cookie from another site", {{"cookie", cookie}, {"sec-fetch-site", "same-site"}}, std::nullopt},
        {"secret in the cookie", {{"cookie", std::string(auth::kAppSessionCookie) + "=" + secret}}, std::nullopt},
        {"cookie value in the header", {{"x-nubo-app-session", auth::app_session_cookie_value(secret)}},
         std::nullopt},
        {"wrong header", {{"x-nubo-app-session", std::string(40, 'j')}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(auth::app_session_proof(headers(c.headers), secret), c.proof);
    }
    EXPECT_FALSE(auth::app_session_ok(headers({{"x-nubo-app-session", std::string(31, 'k')}}), std::string(31, 'k')));
}

TEST(LoginCode, WorksOnceInsideItsWindow) {
    const std::string secret(40, 'k');
    const std::int64_t now = 1'800'000'000;
    auth::UsedCodes used;
    auto code = [&](std::int64_t expiry) {
        return std::to_string(expiry) + "." + auth::login_code_mac(secret, expiry);
    };

    EXPECT_TRUE(auth::login_code_ok("  " + code(now + 120) + " ", secret, now, used));
    EXPECT_FALSE(auth::login_code_ok(code(now + 120), secret, now + 5, used));  // used
    EXPECT_TRUE(auth::login_code_ok(code(now), secret, now, used));
    struct Case {
        const char* what;
        std::string code;
    };
    std::string upper = code(now + 60);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const Case refused[] = {
        {"expiry too far ahead", code(now + 121)},
        {"expired", code(now - 1)},
        {"upper-case mac", upper},
        {"no dot", std::to_string(now + 60) + auth::login_code_mac(secret, now + 60)},
        {"lone sign", "+." + auth::login_code_mac(secret, now + 60)},
        {"another secret", std::to_string(now + 60) + "." + auth::login_code_mac(std::string(40, 'j'), now + 60)},
    };
    for (const auto& c : refused) EXPECT_FALSE(auth::login_code_ok(c.code, secret, now, used)) << c.what;
    EXPECT_TRUE(auth::login_code_ok("+" + code(now + 30), secret, now, used));
    EXPECT_FALSE(auth::login_code_ok(code(now + 30), std::string(31, 'k'), now, used));
}

TEST(LoginLink, BaseAddressAndLinkShape) {
    ScopedEnv app("WORLD_APP_URL", " https://app.example/ ");
    ScopedEnv port("FRONTEND_PORT", "4000");
    EXPECT_EQ(auth::login_link_base("  http://x:1 "), "http://x:1");
    EXPECT_EQ(auth::login_link_base(std::nullopt), "https://app.example/");
    EXPECT_EQ(auth::login_link_base("  "), "http://localhost:4000");
    {
        ScopedEnv bad_port("FRONTEND_PORT", "70000");
        ScopedEnv no_app("WORLD_APP_URL", std::nullopt);
        EXPECT_EQ(auth::login_link_base(std::nullopt), "http://localhost:3000");
    }

    const std::string secret(40, 'k');
    auto link = auth::login_link("http://localhost:3000///", secret);
    const std::string head = "http://localhost:3000/api/app-session?code=";
    ASSERT_TRUE(link.starts_with(head)) << link;
    auth::UsedCodes used;
    EXPECT_TRUE(auth::login_code_ok(link.substr(head.size()), secret, nubo::testing::unix_now(), used));

    ScopedEnv no_secret("NUBO_APP_SESSION_SECRET", std::nullopt);
    ScopedEnv no_file("NUBO_APP_SESSION_FILE", std::nullopt);
    auto printed = auth::print_login_link(std::nullopt);
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error().what(), auth::kNoSavedSession);
}

// The hand-off route and the local-mode layer on a real server as nubo-api mounts them: the
// requests come from loopback.
class LocalMode : public ::testing::Test {
protected:
    void SetUp() override {
        world_ = std::make_unique<TestWorld>();
        server_ = std::make_unique<nubo::testing::http::TestServer>(serving::build_router(world_->state));
    }

    // The test client names its own host; these requests must name the one under test.
    nubo::testing::http::Reply get(const std::string& target, const nubo::testing::http::HeaderList& h = {},
                                   const std::string& host = "localhost:3000") {
        nubo::testing::http::Client client(server_->endpoint());
        std::string raw = "GET " + target + " HTTP/1.1\r\nhost: " + host + "\r\n";
        for (const auto& [k, v] : h) raw += k + ": " + v + "\r\n";
        client.write_raw(raw + "\r\n");
        return client.read();
    }

    // A token of the person's, named after them, so that a listing of tokens tells who asked.
    void name_tokens_of(const Uuid& person, const std::string& name) {
        auto made = world_->conn.transaction([&](core::db::Tx& tx) {
            return api_tokens::create_token_in(tx, person, name, api_tokens::Scope::read, std::nullopt, 1);
        });
        ASSERT_TRUE(made && made->created) << name;
    }
    // Who the request acted as, by the token it lists; the status when it was refused.
    std::string acting_as(const nubo::testing::http::HeaderList& headers) {
        auto r = get("/api/world/tokens", headers);
        if (r.status != 200) return std::to_string(r.status);
        auto tokens = nlohmann::json::parse(r.body);
        return tokens.size() == 1 ? tokens[0]["name"].get<std::string>() : r.body;
    }

    ScopedEnv local_{"AUTH_DISABLED", "true"};
    ScopedEnv secret_{"NUBO_APP_SESSION_SECRET", kSecret};
    std::unique_ptr<TestWorld> world_;
    std::unique_ptr<nubo::testing::http::TestServer> server_;
};

TEST_F(LocalMode, ActsAsTheLocalUserForRequestsWithTheSession) {
    ASSERT_EQ(auth::load_app_session(), kSecret);
    auto person = world_->make.person({.name = "Ada", .email = "ada@example.com"});
    name_tokens_of(core::nil_uuid(), "local");
    name_tokens_of(person, "Ada");
    const std::string cookie = "nubo-app-session=" + auth::app_session_cookie_value(kSecret);
    struct Case {
        const char* what;
        nubo::testing::http::HeaderList headers;
        std::string user;
    };
    const Case cases[] = {
        {"header", {{"x-nubo-app-session", kSecret}}, "local"},
        {"header naming a person", {{"x-nubo-app-session", kSecret}, {"x-world-user", core::to_string(person)}}, "Ada"},
        {"forwarded", {{"x-nubo-app-session", kSecret}, {"x-world-user", core::to_string(person)},
                       {"x-forwarded-for", "10.0.0.1"}},
         "local"},
        {"cookie naming a person", {{"cookie", cookie}, {"x-world-user", core::to_string(person)}}, "local"},
        {"naming nobody", {{"x-nubo-app-session", kSecret}, {"x-world-user", core::to_string(core::new_uuid())}},
         "local"},
        {"naming junk", {{"x-nubo-app-session", kSecret}, {"x-world-user", "junk"}}, "local"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(acting_as(c.headers), c.user);
    }
}

TEST_F(LocalMode, RefusesForeignPagesProxiesAndRequestsWithoutTheSession) {
    LogCapture log;
    auto foreign = get("/api/world/tokens", {{"x-nubo-app-session", kSecret}}, "192.168.1.20:3000");
    EXPECT_EQ(foreign.status, 401);
    EXPECT_EQ(foreign.body, "");
    auto warned = log.with_message("AUTH_DISABLED=true refused a request that did not come from this app's own "
                                   "pages; list the exact origin in AUTH_DISABLED_ORIGINS if this was you");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, core::log::Level::warn);
    EXPECT_EQ(warned[0].fields["host"], "192.168.1.20:3000");

    EXPECT_EQ(get("/api/world/tokens", {{"x-nubo-app-session", kSecret}, {"cf-connecting-ip", "1.2.3.4"}}).status,
              401);
    EXPECT_EQ(get("/api/world/tokens", {{"x-nubo-app-session", kSecret}, {"origin", "http://localhost:3000/"}}).status,
              401);
    EXPECT_EQ(get("/api/world/tokens").status, 401);
    EXPECT_EQ(log.with_message("AUTH_DISABLED=true refused a request without the app session; open Nubo from the "
                               "desktop app, or run nubo-api login-link in development")
                  .size(),
              1u);
    // A website session is no key in local mode.
    ScopedEnv website("AUTH_SECRET", std::string(nubo::testing::kAuthSecret));
    EXPECT_EQ(get("/api/world/tokens", {{"cookie", nubo::testing::session_cookie(core::new_uuid())}}).status, 401);
}

TEST_F(LocalMode, SignInLinkSetsTheCookieOnce) {
    ASSERT_EQ(auth::load_app_session(), kSecret);
    // Codes minted in one second are the same code, so each use gets an expiry of its own.
    int minted = 0;
    // Codes are spent by their expiry: ten seconds apart, two never share one even when the clock
    // ticks between them.
    auto code = [&] {
        auto expiry = nubo::testing::unix_now() + auth::kLoginCodeSeconds - 10 * ++minted;
        return std::to_string(expiry) + "." + auth::login_code_mac(kSecret, expiry);
    };
    LogCapture log;
    auto first_code = code();
    auto first = get("/api/app-session?code=" + first_code + "&next=/world/agents");
    EXPECT_EQ(first.status, 303);
    EXPECT_EQ(first.body, "");
    const std::string cookie = "nubo-app-session=" + auth::app_session_cookie_value(kSecret);
    EXPECT_EQ(first.header("set-cookie"), cookie + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=2592000");
    EXPECT_EQ(first.header("location"), "/world/agents");
    EXPECT_EQ(first.header("cache-control"), "no-store");
    EXPECT_EQ(first.header("referrer-policy"), "no-referrer");
    // The cookie it set opens the person-facing routes.
    EXPECT_EQ(get("/api/world/tokens", {{"cookie", cookie}}).status, 200);

    auto again = get("/api/app-session?code=" + first_code);
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(again.body, auth::kBadLinkText);
    EXPECT_EQ(log.with_message("Refused an app session handoff with a wrong, used or expired code; open Nubo from "
                               "the desktop app or run nubo-api login-link for a fresh link")
                  .size(),
              1u);

    for (auto [next, where] : {std::pair<std::string, std::string>{"//evil", "/world"},
                               {"https://evil.test/", "/world"},
                               {"/a%5Cb", "/world"},
                               {"", "/world"},
                               {"%20/world/x%20", "/world/x"}}) {
        SCOPED_TRACE(next);
        auto r = get("/api/app-session?code=" + code() + "&next=" + next);
        EXPECT_EQ(r.status, 303);
        EXPECT_EQ(r.header("location"), where);
    }

    EXPECT_EQ(get("/api/app-session").status, 401);
    EXPECT_EQ(get("/api/app-session?code=1&code=2").status, 400);
    EXPECT_EQ(get("/api/app-session?code=" + code(), {{"cf-connecting-ip", "1.2.3.4"}}).status, 401);
    ScopedEnv normal("AUTH_DISABLED", "false");
    auto off = get("/api/app-session?code=" + code());
    EXPECT_EQ(off.status, 401);
    EXPECT_EQ(off.body, "");
}
