#include "api/src/auth/local_policy.hpp"

#include "core/text.hpp"

#include "core/env.hpp"
#include "core/http/headers.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace nubo::auth {

namespace {


using core::text::trim;

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool visible_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return (c >= 32 && c <= 126) || c == '\t'; });
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// An unsigned 16-bit number in decimal, an optional leading "+" allowed.
std::optional<std::uint16_t> parse_port(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return port;
}

std::string strip_trailing_dots(std::string s) {
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// The text after "://" up to the first '/', '?' or '#'.
std::string_view authority_of(std::string_view url, std::size_t sep) {
    auto rest = url.substr(sep + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

std::vector<std::string> list_setting(const LocalPolicy::Lookup& lookup, std::string_view name) {
    std::vector<std::string> out;
    auto value = lookup(name);
    if (!value) return out;
    std::string_view rest = *value;
    for (;;) {
        auto comma = rest.find(',');
        auto piece = trim(rest.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

std::optional<boost::asio::ip::address> parse_ip(const std::string& text) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(text, ec);
    if (ec) return std::nullopt;
    return address;
}

bool contains(const std::vector<std::string>& sorted, std::string_view value) {
    return std::binary_search(sorted.begin(), sorted.end(), value, std::less<>());
}

}  // namespace

std::optional<std::string> normalize_origin(std::string_view text) {
    text = trim(text);
    auto sep = text.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string scheme = lower(text.substr(0, sep));
    std::optional<std::uint16_t> default_port;
    if (scheme == "http") default_port = 80;
    else if (scheme == "https") default_port = 443;
    else if (scheme != kDesktopScheme) return std::nullopt;

    auto authority = authority_of(text, sep);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string host;
    std::optional<std::string_view> port_text;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = "[" + lower(authority.substr(1, close - 1)) + "]";
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port_text = after.substr(1);
        }
    } else {
        auto colon = authority.find(':');
        host = lower(authority.substr(0, colon));
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    }

    if (host.empty() || host == "[]") return std::nullopt;
    for (char c : host)
        if (!is_alnum(c) && c != '-' && c != '.' && c != '_' && c != '[' && c != ']' && c != ':') return std::nullopt;
    std::optional<std::uint16_t> port;
    if (port_text) {
        port = parse_port(*port_text);
        if (!port) return std::nullopt;
    }

    std::string out = scheme + "://" + host;
    if (port && (!default_port || *port != *default_port)) out += ":" + std::to_string(*port);
    return out;
}

std::string bare_host(std::string_view text) {
    text = trim(text);
    if (text.starts_with('[')) {
        auto inner = text.substr(1);
        return std::string(inner.substr(0, inner.find(']')));
    }
    auto colon = text.find(':');
    if (colon != std::string_view::npos) {
        auto port = text.substr(colon + 1);
        if (!port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos)
            return std::string(text.substr(0, colon));
    }
    return std::string(text);
}

LocalPolicy LocalPolicy::build(const Lookup& lookup) {
    std::vector<std::uint16_t> ports{3000, 8081};
    for (const char* name : {"FRONTEND_PORT", "PORT", "API_PORT"})
        if (auto value = lookup(name))
            if (auto port = parse_port(trim(*value))) ports.push_back(*port);

    std::vector<std::string> configured;
    for (const auto& entry : list_setting(lookup, "AUTH_DISABLED_HOSTS")) {
        auto host = lower(strip_trailing_dots(bare_host(entry)));
        if (!host.empty()) configured.push_back(std::move(host));
    }

    LocalPolicy p;
    p.hosts_ = configured;
    std::string scheme(kDesktopScheme);
    p.origins_ = {scheme + "://localhost", "http://" + scheme + ".localhost", "https://" + scheme + ".localhost"};
    auto add_origin = [&](std::string_view text) {
        if (auto origin = normalize_origin(text)) p.origins_.push_back(std::move(*origin));
    };

    for (const char* name : {"WORLD_APP_URL", "WORLD_PUBLIC_API_URL", "AUTH_URL", "NEXTAUTH_URL"}) {
        auto value = lookup(name);
        if (!value) continue;
        auto url = trim(*value);
        auto sep = url.find("://");
        if (sep == std::string_view::npos) continue;
        auto host = lower(strip_trailing_dots(bare_host(authority_of(url, sep))));
        if (!host.empty()) p.hosts_.push_back(std::move(host));
        add_origin(url);
    }

    for (auto port : ports) {
        auto p_text = std::to_string(port);
        add_origin("http://localhost:" + p_text);
        add_origin("http://127.0.0.1:" + p_text);
        add_origin("http://[::1]:" + p_text);
    }
    for (const auto& host : configured) {
        auto h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        add_origin("http://" + h);
        add_origin("https://" + h);
        for (auto port : ports) add_origin("http://" + h + ":" + std::to_string(port));
    }
    for (const auto& entry : list_setting(lookup, "AUTH_DISABLED_ORIGINS")) add_origin(entry);

    for (auto* list : {&p.hosts_, &p.origins_}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    return p;
}

const LocalPolicy& LocalPolicy::current() {
    // Built once; concurrent first callers wait for this one initialisation.
    static const LocalPolicy policy = build([](std::string_view name) {
        return core::env::get(std::string(name).c_str());
    });
    return policy;
}

bool LocalPolicy::origin_ok(std::string_view origin) const {
    auto normalized = normalize_origin(origin);
    if (!normalized) return false;
    auto trimmed = trim(origin);
    if (trimmed.substr(trimmed.find("://") + 3).find('/') != std::string_view::npos) return false;
    return contains(origins_, *normalized);
}

bool LocalPolicy::page_ok(const core::http::Headers& headers) const {
    if (auto value = headers.get("host")) {
        if (!visible_ascii(*value)) return false;
        auto host = lower(strip_trailing_dots(bare_host(*value)));
        if (host.empty()) return false;
        bool accepted;
        if (auto ip = parse_ip(host)) {
            accepted = ip->is_loopback() || contains(hosts_, host);
        } else {
            bool single_label = std::all_of(host.begin(), host.end(),
                                            [](char c) { return is_alnum(c) || c == '-' || c == '_'; });
            accepted = host == "localhost" || single_label || host.ends_with(".localhost") ||
                       host.ends_with(".internal") || host.ends_with(".svc") || host.ends_with(".cluster.local") ||
                       contains(hosts_, host);
        }
        if (!accepted) return false;
    }
    if (auto site = headers.get("sec-fetch-site"); site && *site == "cross-site") return false;
    auto origin = headers.get("origin");
    if (!origin) return true;
    return visible_ascii(*origin) && origin_ok(*origin);
}

}  // namespace nubo::auth
