// Absolute URLs read as browsers read them.
#include "core/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace nubo;

TEST(Url, ReadsAddressesAsBrowsersDo) {
    struct Case {
        std::string input;
        std::optional<std::string> href;  // none: not a URL
    };
    const Case cases[] = {
        {"https://example.com", "https://example.com/"},
        {"  HTTPS://EXAMPLE.com:443/a/./b/../c?x#y \n", "https://example.com/a/c?x#y"},
        {"HT\tTP://exam\nple.com/", "http://example.com/"},
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        {"https:example.com", "https://example.com/"},
        {"http://example.com/%2e%2E/x/.", "http://example.com/x/"},
        {"http://h/a b?c d'#e f", "http://h/a%20b?c%20d%27#e%20f"},
        {"foo://h/a b?c d'", "foo://h/a%20b?c%20d'"},
        {"http://user:pa ss@h:8080/", "http://user:pa%20ss@h:8080/"},
        {"ftp://h:21/", "ftp://h/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://1.2.3", "http://1.2.0.3/"},
        {"http://[1:0:0:0:0:0:0:1]:81", "http://[1::1]:81/"},
        {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
        {"http://M\xC3\xBCnchen.de/", "http://xn--mnchen-3ya.de/"},
        {"mailto:a@b.c", "mailto:a@b.c"},
        {"web+x:/.//p", "web+x:/.//p"},
        {"file:///C|/x/../..", "file:///C:/"},
        {"file://localhost/etc", "file:///etc"},
        {"http://", std::nullopt},
        {"http://user@/", std::nullopt},
        {"http://exa mple.com/", std::nullopt},
        {"http://h:65536/", std::nullopt},
        {"http://h:8o/", std::nullopt},
        {"http://1.2.3.256/", std::nullopt},
        {"http://99999999999999999999/", std::nullopt},
        {"http://[::1/", std::nullopt},
        {"//example.com/", std::nullopt},
        {"example.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = core::url::parse(c.input);
        EXPECT_EQ(url ? std::optional(url->href()) : std::nullopt, c.href) << c.input;
    }
}

TEST(Url, HostsAndOrigins) {
    auto web = core::url::parse("https://Docs.Example.com:8443/a?b");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->scheme, "https");
    EXPECT_EQ(web->host, "docs.example.com");
    EXPECT_EQ(web->port, 8443);
    EXPECT_EQ(web->origin(), "https://docs.example.com:8443");
    auto mail = core::url::parse("mailto:x@y");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->host, std::nullopt);
    EXPECT_EQ(mail->origin(), std::nullopt);
}
