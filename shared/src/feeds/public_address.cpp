#include "shared/src/feeds/public_address.hpp"

#include "core/env.hpp"
#include "core/text.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace nubo::feeds {

namespace {

namespace ip = boost::asio::ip;

bool public_v4(const ip::address_v4& a) {
    auto b = a.to_bytes();
    if (a.is_loopback() || a.is_multicast() || a.is_unspecified()) return false;
    if (b[0] == 0 || b[0] == 10 || b[0] >= 240) return false;
    if (b[0] == 100 && (b[1] & 0xC0) == 64) return false;  // shared address space
    if (b[0] == 169 && b[1] == 254) return false;
    if (b[0] == 172 && (b[1] & 0xF0) == 16) return false;
    if (b[0] == 192 && b[1] == 168) return false;
    if (b[0] == 192 && b[1] == 0 && b[2] == 0) return false;
    if (b[0] == 198 && (b[1] & 0xFE) == 18) return false;  // benchmarking
    return true;
}

bool public_address(const ip::address& a) {
    if (a.is_v4()) return public_v4(a.to_v4());
    auto v6 = a.to_v6();
    if (v6.is_v4_mapped()) return public_v4(ip::make_address_v4(ip::v4_mapped, v6));
    auto b = v6.to_bytes();
    if (v6.is_loopback() || v6.is_unspecified() || v6.is_multicast() || v6.is_link_local()) return false;
    if ((b[0] & 0xFE) == 0xFC) return false;  // unique local
    return true;
}

}  // namespace

bool private_allowed() {
    auto value = core::env::get("WORLD_FEEDS_ALLOW_PRIVATE");
    return value && (*value == "1" || *value == "true");
}

bool host_allowed(const boost::urls::url_view& url) {
    if (private_allowed()) return true;
    auto host = core::text::lower_ascii(url.host_address());
    if (host.empty()) return false;
    while (host.ends_with('.')) host.pop_back();
    if (host == "localhost" || host.ends_with(".localhost")) return false;
    boost::system::error_code ec;
    auto literal = ip::make_address(host, ec);
    return ec ? true : public_address(literal);
}

bool PublicResolver::operator()(std::string_view address) const {
    if (private_allowed()) return true;
    boost::system::error_code ec;
    auto parsed = ip::make_address(std::string(address), ec);
    return !ec && public_address(parsed);
}

core::http::ClientOptions PublicResolver::options() {
    core::http::ClientOptions o;
    o.use_proxy = false;
    o.address_allowed = PublicResolver{};
    o.refused_text = std::string(kNotPublic);
    return o;
}

bool public_url(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(core::text::trim(text));
    if (!parsed) return false;
    auto scheme = core::text::lower_ascii(parsed->scheme());
    if (scheme != "https" && scheme != "http") return false;
    return host_allowed(*parsed);
}

Result<core::http::Client> public_only_client(std::chrono::milliseconds limit) {
    auto options = PublicResolver::options();
    options.max_time = limit;
    return core::http::Client(std::move(options));
}

}  // namespace nubo::feeds
