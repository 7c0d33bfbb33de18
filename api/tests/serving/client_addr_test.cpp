// Client address resolution: which peers are believed about forwarding headers, how the
// x-forwarded-for chain is walked, and what WORLD_CLIENT_IP_HEADER makes authoritative.
#include "api/src/serving/client_addr.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace nubo::serving;
namespace ip = boost::asio::ip;

namespace {

class ClientAddr : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        ::unsetenv("WORLD_TRUSTED_PROXIES");
        ::unsetenv("WORLD_CLIENT_IP_HEADER");
    }
    static void set(const char* name, const char* value) { ::setenv(name, value, 1); }
};

ip::address addr(const char* text) { return ip::make_address(text); }

nubo::core::http::Headers headers(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    nubo::core::http::Headers h;
    for (auto [k, v] : fields) h.add(k, v);
    return h;
}

}  // namespace

TEST_F(ClientAddr, OnlyLoopbackIsTrustedByDefault) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},   {"127.9.9.9", true},         {"::1", true},
        {"::ffff:127.0.0.1", true},
        // Private networks are not proxies of ours unless the operator says so.
        {"10.0.0.5", false},   {"192.168.1.1", false},      {"172.16.4.4", false},
        {"fd12::1", false},    {"::ffff:192.168.1.1", false}, {"203.0.113.9", false},
        {"2001:db8::1", false},
    };
    for (auto [text, trusted] : cases) EXPECT_EQ(trusted_proxy(addr(text)), trusted) << text;
}

TEST_F(ClientAddr, TrustedProxiesSetting) {
    struct Case {
        const char* setting;
        const char* peer;
        bool trusted;
    };
    const Case cases[] = {
        {"100.64.0.0/10", "100.64.1.1", true},
        {"100.64.0.0/10", "100.128.0.1", false},
        {"100.64.0.0/33", "100.64.1.1", false},
        {"100.64.0.0/+10", "100.64.1.1", true},
        {"100.64.0.0/", "100.64.1.1", false},
        {"100.64.0.0/+", "100.64.1.1", false},
        {"100.64.0.0/99999999999", "100.64.1.1", false},
        {"0.0.0.0/0", "198.51.100.7", true},
        {"0.0.0.0/0", "2001:db8::1", false},
        {" 10.1.2.3 , , 10.0.0.5 ", "10.0.0.5", true},
        {"garbage, 10.0.0.5", "10.0.0.5", true},
        {"garbage/8", "10.0.0.5", false},
        // One family never matches the other, the IPv4-mapped form included.
        {"192.168.0.0/16", "::ffff:192.168.1.1", false},
        {"::ffff:192.168.1.1", "192.168.1.1", false},
        {"2001:db8::/32", "2001:db8:1::5", true},
        {"2001:db8::/129", "2001:db8::1", false},
        {"fd00::/7", "fd12::1", true},
    };
    for (const auto& c : cases) {
        set("WORLD_TRUSTED_PROXIES", c.setting);
        EXPECT_EQ(trusted_proxy(addr(c.peer)), c.trusted) << c.setting << " / " << c.peer;
    }
}

TEST_F(ClientAddr, LastOutsideHop) {
    set("WORLD_TRUSTED_PROXIES", "10.0.0.0/8,172.16.0.0/12");
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"198.51.100.7, 10.0.0.9, 172.16.4.4", "198.51.100.7"},
        {"203.0.113.1, 198.51.100.7, 10.0.0.9", "198.51.100.7"},  // the leftmost is the client's claim
        {"10.0.0.1, 10.0.0.2", "10.0.0.1"},
        {"garbage, 10.0.0.2", "garbage"},
        {" , ,", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [value, want] : cases) EXPECT_EQ(last_outside_hop(value), want) << value;
}

TEST_F(ClientAddr, ClientAddress) {
    struct Case {
        const char* name;
        const char* setting;  // WORLD_CLIENT_IP_HEADER; nullptr: unset
        std::optional<const char*> peer;
        std::initializer_list<std::pair<std::string_view, std::string_view>> fields;
        std::optional<std::string> address;
        bool authoritative;
    };
    const Case cases[] = {
        {"outside peer: headers ignored", nullptr, "203.0.113.9", {{"x-forwarded-for", "1.2.3.4"}}, "203.0.113.9",
         true},
        {"outside peer beats the setting", "x-real-ip", "203.0.113.9", {{"x-real-ip", "1.2.3.4"}}, "203.0.113.9",
         true},
        {"private peer is no proxy by default", nullptr, "10.0.0.5", {{"cf-connecting-ip", "198.51.100.7"}},
         "10.0.0.5", true},
        {"listed proxy: cf-connecting-ip first", nullptr, "10.0.0.5",
         {{"x-real-ip", "198.51.100.8"}, {"cf-connecting-ip", "198.51.100.7"}}, "198.51.100.7", false},
        {"loopback proxy: x-real-ip", nullptr, "127.0.0.1", {{"x-real-ip", " 198.51.100.8 "}}, "198.51.100.8", false},
        {"loopback proxy: x-forwarded-for", nullptr, "127.0.0.1",
         {{"x-forwarded-for", "198.51.100.7, 10.0.0.9, 172.16.4.4"}}, "198.51.100.7", false},
        {"unusable headers are skipped", nullptr, "127.0.0.1",
         {{"cf-connecting-ip", "  "}, {"x-real-ip", "caf\xc3\xa9"}, {"x-forwarded-for", "198.51.100.7"}},
         "198.51.100.7", false},
        {"nothing usable: the peer", nullptr, "::1", {}, "::1", false},
        {"no peer, no headers", nullptr, std::nullopt, {}, std::nullopt, false},
        {"no peer, a header", nullptr, std::nullopt, {{"x-real-ip", "198.51.100.8"}}, "198.51.100.8", false},
        {"peer setting", "peer", "127.0.0.1", {{"x-real-ip", "198.51.100.8"}}, "127.0.0.1", true},
        {"peer setting without a peer", "peer", std::nullopt, {}, std::nullopt, false},
        {"named header, any case and blanks", " X-Real-IP ", "127.0.0.1", {{"x-real-ip", "198.51.100.8"}},
         "198.51.100.8", true},
        {"named header missing: the peer, still authoritative", "x-real-ip", "127.0.0.1", {}, "127.0.0.1", true},
        {"x-forwarded-for setting", "x-forwarded-for", "127.0.0.1", {{"x-forwarded-for", "198.51.100.7, 10.0.0.9"}},
         "198.51.100.7", true},
        {"x-forwarded-for setting, empty chain", "x-forwarded-for", "127.0.0.1", {{"x-forwarded-for", ", ,"}},
         "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool listed = std::string_view(c.name).starts_with("listed");
        set("WORLD_TRUSTED_PROXIES", listed ? "10.0.0.0/8" : "10.0.0.9,172.16.0.0/12");
        if (c.setting) set("WORLD_CLIENT_IP_HEADER", c.setting);
        else ::unsetenv("WORLD_CLIENT_IP_HEADER");
        std::optional<ip::address> peer;
        if (c.peer) peer = addr(*c.peer);
        auto got = client_address(headers(c.fields), peer);
        EXPECT_EQ(got.address, c.address);
        EXPECT_EQ(got.authoritative, c.authoritative);
    }
}
