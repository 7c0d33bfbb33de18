#include "shared/src/cli_errors/cli_errors.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <initializer_list>
#include <limits>
#include <vector>

namespace nubo::cli_errors {

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

constexpr std::string_view kDetails = " Details: ";

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Stored errors wrap the back-end's own words after the last " Details: ".
std::string_view detail_of(std::string_view text) {
    auto at = text.rfind(kDetails);
    return at == std::string_view::npos ? text : text.substr(at + kDetails.size());
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::ranges::any_of(needles, [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

bool mentions_vault(std::string_view detail) {
    constexpr std::string_view kVault = "Vault reference for ";
    std::size_t start = 0;
    while (start <= detail.size()) {
        auto end = detail.find('\n', start);
        auto line = detail.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto body = line;
        while (!body.empty() && is_space(body.front())) body.remove_prefix(1);
        if (body.starts_with(kVault) || line.find(": Vault reference for ") != std::string_view::npos) return true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

// "401" or "403" standing alone as a status code: after "status: ", "http " and the like, or
// before " unauthorized" and the like.
bool has_status_code(std::string_view lower, std::string_view code) {
    constexpr std::array<std::string_view, 7> kBefore = {"status: ", "status ", "error: ", "code ",
                                                         "http ",    "failed: ", "error "};
    constexpr std::array<std::string_view, 3> kAfter = {" unauthorized", " forbidden", " status code"};
    for (auto at = lower.find(code); at != std::string_view::npos; at = lower.find(code, at + 1)) {
        auto end = at + code.size();
        if (at > 0 && is_digit(lower[at - 1])) continue;
        if (end < lower.size() && is_digit(lower[end])) continue;
        auto head = lower.substr(0, at);
        auto tail = lower.substr(end);
        if (std::ranges::any_of(kBefore, [&](std::string_view p) { return head.ends_with(p); })) return true;
        if (std::ranges::any_of(kAfter, [&](std::string_view s) { return tail.starts_with(s); })) return true;
    }
    return false;
}

std::optional<Timestamp> add_ms(Timestamp now, std::int64_t ms) {
    std::int64_t us = 0;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(ms, std::int64_t{1000}, &us)) return std::nullopt;
    if (__builtin_add_overflow(now.time_since_epoch().count(), us, &total)) return std::nullopt;
    return Timestamp(microseconds(total));
}

// Leading ASCII digits as a number; none when there are none or they overflow.
std::optional<std::int64_t> leading_number(std::string_view s, std::size_t& used) {
    used = 0;
    std::int64_t n = 0;
    while (used < s.size() && is_digit(s[used])) {
        if (__builtin_mul_overflow(n, std::int64_t{10}, &n) || __builtin_add_overflow(n, s[used] - '0', &n))
            return std::nullopt;
        ++used;
    }
    if (used == 0) return std::nullopt;
    return n;
}

std::optional<std::int64_t> unit_ms(std::string_view unit) {
    if (unit.starts_with("d")) return 86'400'000;
    if (unit.starts_with("h")) return 3'600'000;
    if (unit.starts_with("ms")) return 1;
    if (unit.starts_with("s")) return 1'000;
    if (unit.starts_with("m")) return 60'000;
    return std::nullopt;
}

// "1 minute and 30 seconds", "2h", "5m30s" (only the first unit of a token counts). Nothing read
// gives none; a total that does not fit gives none as well.
std::optional<std::int64_t> read_duration_ms(std::string_view rest, bool& overflow) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && (is_space(rest[i]) || rest[i] == ',')) ++i;
        auto start = i;
        while (i < rest.size() && !is_space(rest[i]) && rest[i] != ',') ++i;
        if (i > start) tokens.push_back(rest.substr(start, i - start));
    }
    std::int64_t total = 0;
    bool any = false;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        auto token = tokens[t];
        if (token == "and") continue;
        if (!is_digit(token.front())) break;
        std::size_t used = 0;
        auto n = leading_number(token, used);
        if (!n) break;
        auto unit = token.substr(used);
        if (unit.empty()) {
            if (t + 1 >= tokens.size()) break;
            unit = tokens[++t];
        }
        while (!unit.empty() && (unit.back() == '.' || unit.back() == ')')) unit.remove_suffix(1);
        if (unit.empty()) break;
        auto per = unit_ms(unit);
        if (!per) break;
        std::int64_t part = 0;
        if (__builtin_mul_overflow(*n, *per, &part) || __builtin_add_overflow(total, part, &total)) {
            overflow = true;
            return std::nullopt;
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return total;
}

}  // namespace

std::string_view kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::usage_limit: return "usage_limit";
        case FailureKind::rate_limited: return "rate_limited";
        case FailureKind::overloaded: return "overloaded";
        case FailureKind::auth: return "auth";
        case FailureKind::missing_scope: return "missing_scope";
        case FailureKind::billing: return "billing";
        case FailureKind::context_too_long: return "context_too_long";
        case FailureKind::network: return "network";
        case FailureKind::cli_missing: return "cli_missing";
        case FailureKind::cli_outdated: return "cli_outdated";
        case FailureKind::permissions: return "permissions";
        case FailureKind::vault: return "vault";
        case FailureKind::disk_full: return "disk_full";
        case FailureKind::session_missing: return "session_missing";
    }
    return "network";
}

std::optional<Timestamp> reset_time(std::string_view text, Timestamp now) {
    if (auto bar = text.find('|'); bar != std::string_view::npos) {
        auto rest = text.substr(bar + 1);
        while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
        std::size_t used = 0;
        if (auto n = leading_number(rest, used)) {
            // Numbers this large are milliseconds, not seconds.
            auto secs = *n > 10'000'000'000LL ? *n / 1000 : *n;
            std::int64_t us = 0;
            if (!__builtin_mul_overflow(secs, std::int64_t{1'000'000}, &us)) return Timestamp(microseconds(us));
        }
    }
    auto lower = ascii_lower(text);
    for (std::string_view prefix : {"try again in ", "retry after ", "resets in ", "retry in "}) {
        auto at = lower.find(prefix);
        if (at == std::string::npos) continue;
        bool overflow = false;
        auto ms = read_duration_ms(std::string_view(lower).substr(at + prefix.size()), overflow);
        if (overflow) return std::nullopt;
        if (ms) return add_ms(now, *ms);
    }
    return std::nullopt;
}

std::optional<LostSession> lost_session_shape(std::string_view text) {
    struct Shape {
        std::string_view prefix;
        std::string_view id_start;
        std::string_view follow;
    };
    constexpr std::array<Shape, 5> kShapes = {{
        {"no conversation found with session id", "", ""},
        {"no rollout found for thread id", "", ""},
        {"session ", "", " not found"},
        {"cursor chat ", "", " was not found on this device"},
        {"session not found: ", "ses_", ""},
    }};
    auto lower = ascii_lower(text);
    auto id_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
    for (const auto& shape : kShapes) {
        for (auto at = lower.find(shape.prefix); at != std::string::npos; at = lower.find(shape.prefix, at + 1)) {
            auto i = at + shape.prefix.size();
            while (i < lower.size() && (lower[i] == ' ' || lower[i] == '"' || lower[i] == '\'' || lower[i] == ':')) ++i;
            auto id_at = i;
            while (i < lower.size() && id_char(lower[i])) ++i;
            if (i == id_at) continue;
            auto id_lower = std::string_view(lower).substr(id_at, i - id_at);
            while (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) ++i;
            if (!id_lower.starts_with(shape.id_start)) continue;
            if (!std::string_view(lower).substr(i).starts_with(shape.follow)) continue;
            return LostSession{std::string(text.substr(id_at, id_lower.size()))};
        }
    }
    constexpr std::string_view kResource = "resource not found: ";
    for (auto at = lower.find(kResource); at != std::string::npos; at = lower.find(kResource, at + 1)) {
        if (lower.find("/session/", at + kResource.size()) != std::string::npos) return LostSession{};
    }
    return std::nullopt;
}

std::optional<CliFailure> classify(std::string_view text, Timestamp now) {
    auto detail = detail_of(text);
    auto lower = ascii_lower(detail);
    auto is = [](FailureKind k) { return CliFailure{k, std::nullopt}; };

    if (mentions_vault(detail)) return is(FailureKind::vault);
    if (contains_any(lower, {"no space left on device", "enospc", "os error 28", "disk quota exceeded"}))
        return is(FailureKind::disk_full);
    if (lost_session_shape(detail)) return is(FailureKind::session_missing);
    if (contains_any(lower, {"is not installed on this device", "env: node: no such file or directory",
                             "claude: command not found"}))
        return is(FailureKind::cli_missing);
    if (contains_any(lower, {"is too old for nubo", "error: unknown option '--"})) return is(FailureKind::cli_outdated);
    if (contains_any(lower, {"would not start in auto mode", "cannot start in auto mode",
                             "would not start with full access", "auto mode is unavailable"}))
        return is(FailureKind::permissions);
    if (contains_any(lower, {"missing scopes:", "missing scope:", "insufficient permissions for this operation"}) &&
        contains_any(lower, {"api.responses", "api.model.", "/responses", "openai", "chatgpt"}))
        return is(FailureKind::missing_scope);
    if (contains_any(lower, {"credit balance is too low", "insufficient_quota", "billing_error", "payment required"}))
        return is(FailureKind::billing);
    if (contains_any(lower, {"usage limit", "hit your limit", "5-hour limit reached", "weekly limit reached",
                             "session limit reached", "out of extra usage", "quota exceeded",
                             "exceeded your current quota"}))
        return CliFailure{FailureKind::usage_limit, reset_time(detail, now)};
    if (contains_any(lower, {"rate limit", "rate_limit", "too many requests", "status: 429", "status 429",
                             "error: 429", "code 429"}))
        return CliFailure{FailureKind::rate_limited, reset_time(detail, now)};
    if (contains_any(lower, {"invalid api key", "authentication_error", "please run /login",
                             "run /login to re-authenticate", "oauth token has expired", "oauth session expired",
                             "refresh token is no longer valid", "failed to authenticate", "not logged in",
                             "401 unauthorized", "api error: 401", "status: 401", "invalid x-api-key",
                             "invalid_api_key", "incorrect api key", "api key not valid", "permission_error",
                             "no auth credentials"}) ||
        has_status_code(lower, "401") || has_status_code(lower, "403"))
        return is(FailureKind::auth);
    if (contains_any(lower, {"prompt is too long", "context_length_exceeded", "context length", "context window",
                             "input is too long", "exceed context limit", "exceeds the context",
                             "conversation too long"}))
        return is(FailureKind::context_too_long);
    if (contains_any(lower, {"overloaded", "api error: 5", "status: 5", "internal server error", "service unavailable",
                             "bad gateway"}))
        return is(FailureKind::overloaded);
    if (contains_any(lower, {"econnreset", "econnrefused", "enotfound", "etimedout", "stream disconnected",
                             "network error", "fetch failed", "connection reset", "error sending request",
                             "printed nothing for"}))
        return is(FailureKind::network);
    return std::nullopt;
}

std::optional<CliFailure> classify(std::string_view text) { return classify(text, core::now()); }

std::optional<Timestamp> CliFailure::retry_at(Timestamp now) const {
    std::chrono::seconds wait{};
    if (kind == FailureKind::usage_limit) {
        wait = seconds(1800);
    } else if (kind == FailureKind::rate_limited) {
        wait = seconds(300);
    } else {
        return std::nullopt;
    }
    auto candidate = reset_at && *reset_at > now ? *reset_at + seconds(30) : now + wait;
    return std::min(candidate, now + seconds(21'600));
}

}  // namespace nubo::cli_errors
