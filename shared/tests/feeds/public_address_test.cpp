// The public-address rules for outgoing requests: which addresses pass, and a client that is
// refused a private address at connection time and hands redirects back unfollowed.
#include "core/tests/support/env.hpp"
#include "core/tests/support/http_sink.hpp"
#include "shared/src/feeds/public_address.hpp"

#include <gtest/gtest.h>

using namespace nubo;
using nubo::testing::HttpSink;
using nubo::testing::ScopedEnv;

TEST(PublicAddress, PublicUrlTakesOnlyPublicWebAddresses) {
    ScopedEnv strict("WORLD_FEEDS_ALLOW_PRIVATE", std::nullopt);
    const std::pair<const char*, bool> cases[] = {
        {" HTTPS://example.com ", true},
        {"http://93.184.216.34/page", true},
        {"ftp://x", false},
        {"file:///etc/passwd", false},
        {"example.com/no-scheme", false},
        {"http://localhost/", false},
        {"http://api.LOCALHOST./", false},
        {"http://10.0.0.5/", false},
        {"http://127.0.0.1:8080/", false},
        {"http://169.254.169.254/latest", false},
        {"http://[::1]/", false},
        {"http://[::ffff:192.168.1.1]/", false},
        {"http://[fd00::1]/", false},
        {"not a url", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(feeds::public_url(text), expected) << text;

    ScopedEnv open("WORLD_FEEDS_ALLOW_PRIVATE", "true");
    EXPECT_TRUE(feeds::public_url("http://10.0.0.5/"));
    EXPECT_FALSE(feeds::public_url("ftp://10.0.0.5/")) << "the scheme rule holds whatever the setting";
}

TEST(PublicAddress, ClientRefusesPrivateAddressesWhenConnecting) {
    HttpSink server([](const auto&, std::size_t) { return HttpSink::answer(200, "secret"); });
    ScopedEnv strict("WORLD_FEEDS_ALLOW_PRIVATE", std::nullopt);
    auto client = feeds::public_only_client(std::chrono::seconds(5));
    ASSERT_TRUE(client);
    // A name is not checked before the request, only the address it resolves to.
    auto by_name = client->fetch_blocking({"GET", "http://localhost:" + server.url("/").substr(17)});
    ASSERT_FALSE(by_name);
    EXPECT_EQ(by_name.error().what(), std::string(feeds::kNotPublic));
    EXPECT_TRUE(server.received().empty());
}

TEST(PublicAddress, ClientHandsBackRedirectsAndIgnoresTheProxy) {
    HttpSink server([](const auto&, std::size_t) {
        auto res = HttpSink::answer(302, "");
        res.set("location", "http://127.0.0.1:1/admin");
        return res;
    });
    ScopedEnv open("WORLD_FEEDS_ALLOW_PRIVATE", "1");
    ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");
    auto client = feeds::public_only_client(std::chrono::seconds(5));
    ASSERT_TRUE(client);
    auto answer = client->fetch_blocking({"GET", server.url("/start")});
    ASSERT_TRUE(answer) << answer.error().what();
    EXPECT_EQ(answer->status, 302u);
    EXPECT_EQ(server.received().size(), 1u);
}
