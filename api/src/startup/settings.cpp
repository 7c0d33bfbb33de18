#include "api/src/startup/settings.hpp"

#include "core/text.hpp"

#include "api/src/auth/auth.hpp"
#include "core/env.hpp"

#include <algorithm>
#include <cctype>
#include <climits>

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

namespace {

// Bounded so that no setting, however large, overflows on its way into milliseconds.
std::chrono::milliseconds secs_setting(const char* name, unsigned long long fallback) {
    constexpr unsigned long long kYear = 365ull * 24 * 3600;
    return std::chrono::seconds(std::min(core::env::number_or(name, fallback), kYear));
}

std::chrono::milliseconds ms_setting(const char* name, unsigned long long fallback) {
    // PostgreSQL takes at most INT_MAX milliseconds.
    return std::chrono::milliseconds(std::min<unsigned long long>(core::env::number_or(name, fallback), INT_MAX));
}

}  // namespace

Limits read_limits() {
    Limits l;
    l.http.header_timeout = secs_setting("WORLD_HTTP_HEADER_TIMEOUT_SECS", 30);
    l.http.body_timeout = secs_setting("WORLD_HTTP_BODY_TIMEOUT_SECS", 30);
    l.http.idle_timeout = secs_setting("WORLD_HTTP_IDLE_TIMEOUT_SECS", 75);
    // Zero: the server takes its cap from the open-file limit that start-up raised.
    l.http.max_connections =
        static_cast<std::uint32_t>(std::min<unsigned long long>(core::env::number_or("WORLD_HTTP_MAX_CONNECTIONS", 0),
                                                                UINT32_MAX));
    l.db.max_connections = core::db::read_max_connections();
    l.db.statement_timeout = ms_setting("WORLD_DB_STATEMENT_TIMEOUT_MS", 15'000);
    l.db.call_timeout = ms_setting("WORLD_DB_CALL_TIMEOUT_MS", 20'000);
    return l;
}

}  // namespace nubo::startup
