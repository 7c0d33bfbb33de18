#pragma once
// The local policy: which hosts and origins count as this installation's own pages. Local mode
// trusts only requests from those pages, and the CORS layer lets only those origins read answers.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::http {
class Headers;
}

namespace nubo::auth {

// The custom URL scheme of the desktop application's web view; nubo-desktop serves its pages
// under the same word.
inline constexpr std::string_view kDesktopScheme = "nubo";

// "scheme://host" or "scheme://host:port" in lower case, the port left out when it is the
// scheme's default (http 80, https 443; the desktop scheme has none). Nothing for another
// scheme, user information, a malformed host or port.
std::optional<std::string> normalize_origin(std::string_view text);

// The host of a "host" header value or URL authority, without port and brackets.
std::string bare_host(std::string_view text);

class LocalPolicy {
public:
    // A setting by name; nothing when unset.
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

    // From FRONTEND_PORT, PORT, API_PORT, AUTH_DISABLED_HOSTS, AUTH_DISABLED_ORIGINS,
    // WORLD_APP_URL, WORLD_PUBLIC_API_URL, AUTH_URL and NEXTAUTH_URL as `lookup` gives them.
    static LocalPolicy build(const Lookup& lookup);
    // The process's policy, built from the environment on first use and then kept.
    static const LocalPolicy& current();

    // Whether the request comes from one of this installation's pages (host, fetch site, origin).
    bool page_ok(const core::http::Headers& headers) const;
    // Whether an "origin" header value is one of the policy's origins; an origin with a path,
    // even a lone "/", is not.
    bool origin_ok(std::string_view origin) const;

    // Both sorted by byte and without duplicates.
    const std::vector<std::string>& hosts() const { return hosts_; }
    const std::vector<std::string>& origins() const { return origins_; }

private:
    std::vector<std::string> hosts_;    // bare host names, lower case, no trailing dots
    std::vector<std::string> origins_;  // normalised origins
};

}  // namespace nubo::auth
