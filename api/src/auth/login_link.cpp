#include "api/src/auth/login_link.hpp"

#include "api/src/auth/app_session.hpp"
#include "api/src/auth/header_text.hpp"
#include "core/crypto/digest.hpp"
#include "core/crypto/encoding.hpp"
#include "core/env.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace nubo::auth {

namespace {

// The desktop application signs its codes with the same label.
constexpr std::string_view kLoginLabel = "nubo-login:";

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::int64_t> parse_expiry(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::string text = (negative ? "-" : "") + std::string(s);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

UsedCodes& used_codes() {
    static UsedCodes used;
    return used;
}

std::optional<std::uint16_t> port_setting(const char* name) {
    auto v = core::env::get(name);
    if (!v) return std::nullopt;
    std::string_view s = *v;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return port;
}

}  // namespace

std::string login_code_mac(std::string_view secret, std::int64_t expiry) {
    std::string message = std::string(kLoginLabel) + std::to_string(expiry);
    return core::crypto::to_hex(core::crypto::hmac_sha256(secret, message));
}

std::string login_link(std::string_view base, std::string_view secret) {
    while (base.ends_with('/')) base.remove_suffix(1);
    auto expiry = now_seconds() + kLoginCodeSeconds;
    return std::string(base) + "/api/app-session?code=" + std::to_string(expiry) + "." +
           login_code_mac(secret, expiry);
}

bool UsedCodes::take(std::int64_t expiry, std::string_view mac, std::int64_t now) {
    std::lock_guard lock(mutex_);
    std::erase_if(used_, [&](const auto& e) { return e.first < now; });
    if (std::any_of(used_.begin(), used_.end(), [&](const auto& e) { return e.second == mac; })) return false;
    used_.emplace_back(expiry, std::string(mac));
    return true;
}

bool login_code_ok(std::string_view code, std::string_view secret, std::int64_t now, UsedCodes& used) {
    code = trim_space(code);
    auto dot = code.find('.');
    if (dot == std::string_view::npos) return false;
    auto expiry = parse_expiry(code.substr(0, dot));
    if (!expiry) return false;
    if (secret.size() < kMinAppSessionChars || *expiry < now || *expiry > now + kLoginCodeSeconds) return false;
    auto mac = code.substr(dot + 1);
    if (!core::crypto::constant_time_equal(mac, login_code_mac(secret, *expiry))) return false;
    return used.take(*expiry, mac, now);
}

bool take_login_code(std::string_view code, std::string_view secret) {
    return login_code_ok(code, secret, now_seconds(), used_codes());
}

std::string login_link_base(std::optional<std::string_view> argument) {
    if (argument) {
        auto given = trim_space(*argument);
        if (!given.empty()) return std::string(given);
    } else if (auto app = core::env::get("WORLD_APP_URL")) {
        auto url = trim_space(*app);
        if (!url.empty()) return std::string(url);
    }
    return "http://localhost:" + std::to_string(port_setting("FRONTEND_PORT").value_or(3000));
}

Result<void> print_login_link(std::optional<std::string_view> argument) {
    auto secret = saved_app_session();
    if (!secret) return fail(std::string(kNoSavedSession));
    auto link = login_link(login_link_base(argument), *secret) + "\n";
    std::fwrite(link.data(), 1, link.size(), stdout);
    std::fflush(stdout);
    return {};
}

}  // namespace nubo::auth
