#include "shared/src/feeds/public_text.hpp"

#include "core/env.hpp"
#include "core/http/client.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>

namespace nubo::feeds {

namespace {

namespace ip = boost::asio::ip;
using namespace std::chrono_literals;

constexpr int kMostRedirects = 4;
constexpr std::string_view kUserAgent = "Nubo-feed-reader/0.1.0";
constexpr std::string_view kWrongScheme = "only http or https URLs can be fetched";
constexpr std::string_view kPrivate = "the URL must be on the public internet, not a private or local address";
constexpr std::string_view kRedirectedPrivate = "redirected to a private address";
constexpr std::string_view kTooManyRedirects = "too many redirects";

bool private_allowed() {
    auto value = core::env::get("WORLD_FEEDS_ALLOW_PRIVATE");
    return value && (*value == "1" || *value == "true");
}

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

// Every address the host resolves to is public; an address that does not resolve is an error too.
Result<bool> host_public(const boost::urls::url_view& url) {
    std::string host(url.host_address());
    boost::system::error_code ec;
    auto literal = ip::make_address(host, ec);
    if (!ec) return public_address(literal);
    boost::asio::io_context io;
    ip::tcp::resolver resolver(io);
    std::string port = url.has_port() ? std::string(url.port()) : std::string(url.scheme());
    auto found = resolver.resolve(host, port, ec);
    if (ec) return fail(fmt::format("could not resolve {}: {}", host, ec.message()));
    for (const auto& entry : found)
        if (!public_address(entry.endpoint().address())) return false;
    return true;
}

Result<boost::urls::url> parsed_checked(std::string_view text, std::string_view private_error) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return fail(fmt::format("\"{}\" is not a URL: {}", text, parsed.error().message()));
    boost::urls::url url(*parsed);
    if (url.scheme() != "http" && url.scheme() != "https") return fail(std::string(kWrongScheme));
    if (!private_allowed() && !NUBO_TRY(host_public(url))) return fail(std::string(private_error));
    return url;
}

std::string too_large(std::size_t limit) { return fmt::format("the file is larger than {} KB", limit / 1024); }

Result<std::string> fetch_blocking(std::string url, std::size_t limit) {
    static const core::http::Client client;
    auto current = NUBO_TRY(parsed_checked(core::text::trim(url), kPrivate));
    for (int redirects = 0;; ++redirects) {
        core::http::ClientRequest req("GET", std::string(current.buffer()));
        req.headers = {{"user-agent", std::string(kUserAgent)}};
        req.timeout = 20s;
        req.connect_timeout = 10s;
        std::string body;
        std::atomic<bool> stop = false;
        bool over = false;
        auto outcome = NUBO_TRY(client.stream_blocking(
            req,
            [&](std::string_view chunk) {
                if (over) return;
                body.append(chunk);
                if (body.size() > limit) over = true, stop = true;
            },
            20s, &stop));
        if (over) return fail(too_large(limit));
        auto status = outcome.head.status;
        if (status >= 300 && status < 400) {
            auto location = outcome.head.header("location");
            if (!location) return fail(fmt::format("the server answered {}", status));
            if (redirects >= kMostRedirects) return fail(std::string(kTooManyRedirects));
            auto ref = boost::urls::parse_uri_reference(*location);
            if (!ref) return fail(fmt::format("the server redirected to an address that does not read: {}", *location));
            boost::urls::url next;
            auto resolved = boost::urls::resolve(current, *ref, next);
            if (!resolved) return fail(fmt::format("the server redirected to an address that does not read: {}", *location));
            current = NUBO_TRY(parsed_checked(next.buffer(), kRedirectedPrivate));
            continue;
        }
        if (status < 200 || status >= 300) return fail(fmt::format("the server answered {}", status));
        if (auto length = outcome.head.header("content-length")) {
            std::size_t declared = 0;
            for (char c : *length) declared = c >= '0' && c <= '9' ? declared * 10 + (c - '0') : declared;
            if (declared > limit) return fail(too_large(limit));
        }
        return core::repair_utf8(body);
    }
}

}  // namespace

Result<std::string> check_url(std::string_view text) {
    auto url = NUBO_TRY(parsed_checked(core::text::trim(text), kPrivate));
    return std::string(url.buffer());
}

core::Task<Result<std::string>> get_public_text(std::string url, std::size_t limit) {
    auto fetch = [url = std::move(url), limit] { return fetch_blocking(url, limit); };
    co_return co_await core::blocking(std::move(fetch));
}

}  // namespace nubo::feeds
