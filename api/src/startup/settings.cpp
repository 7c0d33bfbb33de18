#include "api/src/startup/settings.hpp"

#include "core/text.hpp"

#include "api/src/auth/auth.hpp"
#include "core/env.hpp"

#include <cctype>

namespace nubo::startup {

Result<std::uint16_t> parse_port(const std::string& text) {
    std::string_view t = text;
    if (t.empty()) return fail("cannot parse integer from empty string");
    if (t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return fail("invalid digit found in string");
    std::uint32_t n = 0;
    for (char c : t) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return fail("invalid digit found in string");
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        if (n > 65535) return fail("number too large to fit in target type");
    }
    return static_cast<std::uint16_t>(n);
}

std::string bind_host(const char* docker_marker) {
    if (auto v = core::env::get("API_BIND_HOST"); v && !core::text::is_blank(*v)) return *v;
    return auth::default_bind_host(docker_marker);
}

}  // namespace nubo::startup
