#include "shared/src/feeds/public_text.hpp"

#include "core/http/client.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shared/src/feeds/public_address.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>

namespace nubo::feeds {

namespace {

using namespace std::chrono_literals;

constexpr int kMostRedirects = 4;
constexpr std::string_view kUserAgent = "Nubo-feed-reader/0.1.0";
constexpr std::string_view kWrongScheme = "only http or https URLs can be fetched";
constexpr std::string_view kRedirectedPrivate = "redirected to a private address";
constexpr std::string_view kTooManyRedirects = "too many redirects";

Result<boost::urls::url> parsed_checked(std::string_view text, std::string_view private_error) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return fail(fmt::format("\"{}\" is not a URL: {}", text, parsed.error().message()));
    boost::urls::url url(*parsed);
    if (url.scheme() != "http" && url.scheme() != "https") return fail(std::string(kWrongScheme));
    if (!host_allowed(url)) return fail(std::string(private_error));
    return url;
}

std::string too_large(std::size_t limit) { return fmt::format("the file is larger than {} KB", limit / 1024); }

Result<std::string> fetch_blocking(std::string url, std::size_t limit) {
    // Every connection, redirects' included, goes only to an address the resolver found public.
    static const core::http::Client client = *public_only_client(20s);
    auto current = NUBO_TRY(parsed_checked(core::text::trim(url), kNotPublic));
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
    auto url = NUBO_TRY(parsed_checked(core::text::trim(text), kNotPublic));
    return std::string(url.buffer());
}

core::Task<Result<std::string>> get_public_text(std::string url, std::size_t limit) {
    auto fetch = [url = std::move(url), limit] { return fetch_blocking(url, limit); };
    co_return co_await core::blocking(std::move(fetch));
}

}  // namespace nubo::feeds
