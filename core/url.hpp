#pragma once
// Absolute URLs read the way browsers read them (the WHATWG URL rules): surrounding blanks and
// controls dropped, tabs and line breaks ignored, backslashes as slashes in web schemes, hosts
// made ASCII through IDNA, IPv4 numbers in any of their forms, default ports dropped, dot segments
// resolved and the rest percent-encoded. Relative references are not URLs here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::url {

struct Url {
    std::string scheme;  // lower case, without the colon
    std::string username;
    std::string password;
    // Serialised: an ASCII domain, a dotted IPv4 address, "[...]" for IPv6, or an opaque host.
    // Empty for "file:///x"; none for "mailto:x".
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    std::string path;                   // serialised ("/a/b", or the opaque text of "mailto:x")
    std::optional<std::string> query;   // without "?"
    std::optional<std::string> fragment;  // without "#"

    // http, https, ws, wss, ftp and file.
    bool special() const;
    // The serialised URL.
    std::string href() const;
    // "scheme://host[:port]" for http, https, ws, wss and ftp; none for every other scheme.
    std::optional<std::string> origin() const;
};

// None for anything that is not an absolute URL by those rules.
std::optional<Url> parse(std::string_view input);

}  // namespace nubo::core::url
