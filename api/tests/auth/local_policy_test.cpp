// The local policy: origin normalisation, what the environment adds to the allowed hosts and
// origins, and the two questions the policy answers (is this origin ours, is this our page).
#include "api/src/auth/local_policy.hpp"

#include "core/http/headers.hpp"

#include <gtest/gtest.h>

#include <map>

using nubo::auth::bare_host;
using nubo::auth::LocalPolicy;
using nubo::auth::normalize_origin;

namespace {

LocalPolicy policy(std::map<std::string, std::string, std::less<>> env) {
    return LocalPolicy::build([env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

nubo::core::http::Headers headers(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    nubo::core::http::Headers h;
    for (auto [k, v] : fields) h.add(k, v);
    return h;
}

}  // namespace

TEST(LocalPolicy, NormalizesOrigins) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"HTTP://LOCALHOST:3000", "http://localhost:3000"},
        {"  http://localhost:80 ", "http://localhost"},
        {"https://Example.COM:443/some/path?q#f", "https://example.com"},
        {"https://example.com:8443", "https://example.com:8443"},
        {"http://[::1]:3000", "http://[::1]:3000"},
        {"http://[::1]", "http://[::1]"},
        {"nubo://localhost", "nubo://localhost"},
        // The desktop scheme has no default port: a given port always stays.
        {"nubo://localhost:80", "nubo://localhost:80"},
        {"http://localhost:+3000", "http://localhost:3000"},
        {"http://localhost:65536", std::nullopt},
        {"http://localhost:", std::nullopt},
        {"http://localhost:x", std::nullopt},
        {"http://user@localhost", std::nullopt},
        {"ftp://localhost", std::nullopt},
        {"localhost:3000", std::nullopt},
        {"http://", std::nullopt},
        {"http://[]", std::nullopt},
        {"http://[::1", std::nullopt},
        {"http://[::1]x", std::nullopt},
        {"http://exa mple.com", std::nullopt},
        {"http://ex%61mple.com", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_origin(c.in), c.out) << c.in;
}

TEST(LocalPolicy, BareHost) {
    const std::pair<const char*, const char*> cases[] = {
        {"localhost:3000", "localhost"}, {" [::1]:8081 ", "::1"},   {"[::1", "::1"},
        {"::1", "::1"},                  {"example.com", "example.com"}, {"host:port", "host:port"},
        {"a:1:2", "a:1:2"},              {"host:", "host:"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(bare_host(in), out) << in;
}

TEST(LocalPolicy, BuiltFromTheEnvironment) {
    auto p = policy({
        {"FRONTEND_PORT", " 5173 "},
        {"PORT", "not a port"},
        {"API_PORT", "+9000"},
        {"AUTH_DISABLED_HOSTS", "Box.Lan., ,[fd00::7]:99"},
        {"AUTH_DISABLED_ORIGINS", " https://one.example , ,http://TWO.example:8080/ , bogus"},
        {"WORLD_APP_URL", " https://App.Example.com./path "},
        {"AUTH_URL", "no scheme here"},
    });
    const auto& o = p.origins();
    EXPECT_TRUE(std::is_sorted(o.begin(), o.end()));
    EXPECT_EQ(std::adjacent_find(o.begin(), o.end()), o.end());
    for (const char* want : {
             "nubo://localhost", "http://nubo.localhost", "https://nubo.localhost",  // the desktop's own
             "http://localhost:3000", "http://127.0.0.1:8081", "http://[::1]:5173", "http://localhost:9000",
             "http://box.lan", "https://box.lan", "http://box.lan:5173", "http://[fd00::7]:3000",
             "https://one.example", "http://two.example:8080", "https://app.example.com.",
         })
        EXPECT_TRUE(std::binary_search(o.begin(), o.end(), std::string(want))) << want;
    EXPECT_FALSE(std::binary_search(o.begin(), o.end(), std::string("http://localhost:80")));
    EXPECT_EQ(p.hosts(), (std::vector<std::string>{"app.example.com", "box.lan", "fd00::7"}));

    // Nothing set: the built-in origins and the two default ports only.
    auto bare = policy({});
    EXPECT_EQ(bare.origins().size(), 3u + 2 * 3);
    EXPECT_TRUE(bare.hosts().empty());
}

TEST(LocalPolicy, OriginCheck) {
    auto p = policy({{"AUTH_DISABLED_ORIGINS", "https://app.example"}});
    const std::pair<const char*, bool> cases[] = {
        {"http://localhost:3000", true},
        {"HTTP://LOCALHOST:3000", true},
        {" http://127.0.0.1:8081 ", true},
        {"https://app.example:443", true},
        {"nubo://localhost", true},
        // A path, even a lone slash, is no origin.
        {"http://localhost:3000/", false},
        {"http://localhost:3001", false},
        {"https://evil.example", false},
        {"http://localhost:3000@evil.example", false},
        {"null", false},
        {"", false},
    };
    for (auto [origin, ok] : cases) EXPECT_EQ(p.origin_ok(origin), ok) << origin;
}

TEST(LocalPolicy, PageCheck) {
    auto p = policy({{"AUTH_DISABLED_HOSTS", "192.168.1.30"}});
    struct Case {
        std::initializer_list<std::pair<std::string_view, std::string_view>> fields;
        bool ok;
    };
    const Case cases[] = {
        {{}, true},
        {{{"host", "localhost:3000"}}, true},
        {{{"host", "127.0.0.2:8081"}}, true},
        {{{"host", "[::1]:8081"}}, true},
        {{{"host", "api:8081"}}, true},  // one label: a container's name
        {{{"host", "db.internal"}}, true},
        {{{"host", "web.default.svc"}}, true},
        {{{"host", "app.nubo.localhost."}}, true},
        {{{"host", "192.168.1.30:3000"}}, true},
        {{{"host", "192.168.1.20:3000"}}, false},
        {{{"host", "example.com"}}, false},
        {{{"host", ""}}, false},
        {{{"host", "localhost\x01"}}, false},
        {{{"host", "localhost"}, {"sec-fetch-site", "cross-site"}}, false},
        {{{"host", "localhost"}, {"sec-fetch-site", "same-site"}}, true},
        {{{"host", "localhost"}, {"origin", "http://localhost:3000"}}, true},
        {{{"host", "localhost"}, {"origin", "http://localhost:3000/"}}, false},
        {{{"host", "localhost"}, {"origin", "https://evil.example"}}, false},
    };
    for (const auto& c : cases) {
        auto h = headers(c.fields);
        std::string what;
        for (auto [k, v] : c.fields) what += std::string(k) + "=" + std::string(v) + " ";
        EXPECT_EQ(p.page_ok(h), c.ok) << what;
    }
}
