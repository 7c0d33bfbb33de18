#pragma once
// The one rule set for outgoing requests to addresses that people or agents give: public hosts
// only, checked on the address a connection is actually made to, unless WORLD_FEEDS_ALLOW_PRIVATE
// is "1" or "true".
#include "core/error.hpp"
#include "core/http/client.hpp"

#include <chrono>
#include <string_view>

namespace boost::urls {
class url_view;
}

namespace nubo::feeds {

inline constexpr std::string_view kNotPublic =
    "the URL must be on the public internet, not a private or local address";

// Private addresses are allowed by the feeds' own setting.
bool private_allowed();

// Whether the URL's host may be fetched: not "localhost" (or a name under it) and not a private,
// local or otherwise non-public address literal. Names are not resolved here: PublicResolver
// checks the addresses they resolve to when the connection is made.
bool host_allowed(const boost::urls::url_view& url);

// For a client's address check: refuses private and local addresses.
struct PublicResolver {
    bool operator()(std::string_view address) const;
    // Client options that resolve through it, with no proxy (which would hide the real address).
    static core::http::ClientOptions options();
};

// A public web address: trimmed, absolute, http or https, and a host that host_allowed takes.
bool public_url(std::string_view text);

// A client that cannot be led to a private address: no proxy, no redirects followed (a redirect
// comes back as it is), every address checked by PublicResolver, each request limited to `limit`.
Result<core::http::Client> public_only_client(std::chrono::milliseconds limit);

}  // namespace nubo::feeds
