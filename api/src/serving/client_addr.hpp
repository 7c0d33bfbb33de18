#pragma once
// The address of the machine that sent a request, as opposed to a proxy in front of the server.
// Forwarding headers are believed only when the TCP peer is a trusted proxy: a loopback address
// or one listed in WORLD_TRUSTED_PROXIES. Trusting whole private ranges by default would let any
// host on a LAN or container network forge the address that address-only checks rely on.
#include "core/http/extract.hpp"

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nubo::serving {

struct ClientAddress {
    // As found: a header value is not checked to be an IP address. Absent when nothing gave one.
    std::optional<std::string> address;
    // Whether the address may serve as proof of the sender for a check by address alone.
    bool authoritative = false;
};

// Loopback (127.0.0.0/8, ::1, and ::ffff:127.0.0.0/104) or an entry of WORLD_TRUSTED_PROXIES:
// comma-separated addresses and CIDR ranges, read afresh on every call.
bool trusted_proxy(const boost::asio::ip::address& ip);

// From an "x-forwarded-for" value: walking from the nearest proxy back, the first entry that is
// not a trusted proxy (or not an address at all); the leftmost when all are trusted.
std::optional<std::string> last_outside_hop(std::string_view value);

// From the request's headers and its TCP peer, under WORLD_CLIENT_IP_HEADER ("peer", a header
// name, or unset for the default chain cf-connecting-ip, x-real-ip, x-forwarded-for).
ClientAddress client_address(const core::http::Headers& headers,
                             const std::optional<boost::asio::ip::address>& peer);

}  // namespace nubo::serving

namespace nubo::core::http {
// Handlers take the client address as a parameter.
template <>
struct Extract<serving::ClientAddress> {
    static std::expected<serving::ClientAddress, Response> from(Request& req) {
        return serving::client_address(req.headers(), req.peer_address());
    }
};
}  // namespace nubo::core::http
