#include "api/src/serving/client_addr.hpp"

#include "core/text.hpp"

#include "core/env.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace nubo::serving {

namespace {

namespace ip = boost::asio::ip;


using core::text::trim;

std::optional<ip::address> parse_ip(std::string_view text) {
    boost::system::error_code ec;
    auto address = ip::make_address(text, ec);
    if (ec) return std::nullopt;
    return address;
}

bool loopback(const ip::address& a) {
    if (a.is_v4()) return a.to_v4().is_loopback();
    auto v6 = a.to_v6();
    if (v6.is_loopback()) return true;
    return v6.is_v4_mapped() && ip::make_address_v4(ip::v4_mapped, v6).is_loopback();
}

// Whether the first `bits` bits of two addresses of one family agree.
template <std::size_t N>
bool same_prefix(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b, unsigned bits) {
    std::size_t whole = bits / 8;
    if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(whole), b.begin())) return false;
    unsigned rest = bits % 8;
    if (rest == 0) return true;
    auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

// One entry of WORLD_TRUSTED_PROXIES: an address, or a range "address/length". A malformed
// entry matches nothing, and an entry of one family never matches an address of the other.
bool entry_matches(std::string_view entry, const ip::address& a) {
    auto slash = entry.find('/');
    auto net = parse_ip(entry.substr(0, slash));
    if (!net || net->is_v4() != a.is_v4()) return false;
    if (slash == std::string_view::npos) return *net == a;

    auto length_text = entry.substr(slash + 1);
    if (length_text.starts_with('+')) length_text.remove_prefix(1);
    if (length_text.empty() || length_text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    std::uint32_t bits = 0;
    auto [end, ec] = std::from_chars(length_text.data(), length_text.data() + length_text.size(), bits);
    if (ec != std::errc() || end != length_text.data() + length_text.size()) return false;
    if (a.is_v4()) return bits <= 32 && same_prefix(net->to_v4().to_bytes(), a.to_v4().to_bytes(), bits);
    return bits <= 128 && same_prefix(net->to_v6().to_bytes(), a.to_v6().to_bytes(), bits);
}

// The first value of a header when it is usable: visible ASCII and tabs, not blank.
std::optional<std::string_view> usable_header(const core::http::Headers& headers, std::string_view name) {
    auto value = headers.get(name);
    if (!value) return std::nullopt;
    for (unsigned char c : *value)
        if ((c < 32 || c > 126) && c != '\t') return std::nullopt;
    auto t = trim(*value);
    if (t.empty()) return std::nullopt;
    return t;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool trusted_proxy(const ip::address& a) {
    if (loopback(a)) return true;
    auto setting = core::env::get("WORLD_TRUSTED_PROXIES");
    if (!setting) return false;
    std::string_view rest = *setting;
    for (;;) {
        auto comma = rest.find(',');
        auto entry = trim(rest.substr(0, comma));
        if (!entry.empty() && entry_matches(entry, a)) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

std::optional<std::string> last_outside_hop(std::string_view value) {
    std::vector<std::string_view> entries;
    for (;;) {
        auto comma = value.find(',');
        auto entry = trim(value.substr(0, comma));
        if (!entry.empty()) entries.push_back(entry);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if (entries.empty()) return std::nullopt;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        auto a = parse_ip(*it);
        if (!a || !trusted_proxy(*a)) return std::string(*it);
    }
    return std::string(entries.front());
}

ClientAddress client_address(const core::http::Headers& headers, const std::optional<ip::address>& peer) {
    std::string setting;
    if (auto value = core::env::get("WORLD_CLIENT_IP_HEADER")) setting = lower(trim(*value));

    std::optional<std::string> fallback;
    if (peer) {
        fallback = peer->to_string();
        // A peer that is no proxy of ours is the client, whatever the headers claim.
        if (!trusted_proxy(*peer)) return {std::move(fallback), true};
    }

    if (setting.empty()) {
        for (std::string_view name : {"cf-connecting-ip", "x-real-ip"})
            if (auto value = usable_header(headers, name)) return {std::string(*value), false};
        if (auto value = usable_header(headers, "x-forwarded-for"))
            if (auto hop = last_outside_hop(*value)) return {std::move(hop), false};
        return {std::move(fallback), false};
    }
    if (setting == "peer") return {std::move(fallback), peer.has_value()};
    if (setting == "x-forwarded-for") {
        if (auto value = usable_header(headers, "x-forwarded-for"))
            if (auto hop = last_outside_hop(*value)) return {std::move(hop), true};
        return {std::move(fallback), true};
    }
    if (auto value = usable_header(headers, setting)) return {std::string(*value), true};
    return {std::move(fallback), true};
}

}  // namespace nubo::serving
