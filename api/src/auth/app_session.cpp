#include "api/src/auth/app_session.hpp"

#include "api/src/auth/header_text.hpp"
#include "core/crypto/digest.hpp"
#include "core/crypto/encoding.hpp"
#include "core/env.hpp"
#include "core/http/request.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "shared/src/orgs/users.hpp"
#include "shared/src/world/store.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace nubo::auth {

namespace {

constexpr std::string_view kTarget = "nubo_api::auth";
// Browsers keep the cookie for 30 days, so this text must never change.
constexpr std::string_view kCookieLabel = "nubo app session cookie";

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xc0) != 0x80) ++n;
    return n;
}

std::optional<std::string> configured_secret(const SettingLookup& setting, bool warn) {
    auto value = setting("APP_SESSION_SECRET");
    if (!value) return std::nullopt;
    auto secret = trim_space(*value);
    if (char_count(secret) >= kMinAppSessionChars) return std::string(secret);
    if (warn && !secret.empty())
        core::log::warn(kTarget, "NUBO_APP_SESSION_SECRET is shorter than 32 characters, so a fresh app session was "
                                 "made instead");
    return std::nullopt;
}

std::optional<std::string> session_file(const SettingLookup& setting) {
    auto value = setting("APP_SESSION_FILE");
    if (!value) return std::nullopt;
    auto path = trim_space(*value);
    if (path.empty()) return std::nullopt;
    return std::string(path);
}

std::optional<std::string> secret_in_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    auto content = text.str();
    if (!core::valid_utf8(content)) return std::nullopt;
    auto secret = trim_space(content);
    if (char_count(secret) < kMinAppSessionChars) return std::nullopt;
    return std::string(secret);
}

std::string fresh_secret() {
    auto hex = [](const Uuid& id) { return core::crypto::to_hex(core::crypto::ByteView(id.data, sizeof id.data)); };
    return hex(core::new_uuid()) + hex(core::new_uuid());
}

Error os_error(std::string what) {
    return Error(std::move(what) + ": " + std::strerror(errno));
}

// Missing parent folders are made owner-only; the file goes through a temporary file (created
// owner-only by mkstemp) that is synced and renamed over the path, so it is never half-written.
Result<void> save_secret(const std::string& path, const std::string& secret) {
    std::filesystem::path target(path);
    auto parent = target.parent_path();
    if (!parent.empty()) {
        std::filesystem::path at;
        for (const auto& part : parent) {
            at /= part;
            if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error("creating " + at.string()));
        }
    }
    auto folder = parent.empty() ? std::filesystem::path(".") : parent;
    std::string temp = folder / ("." + target.filename().string() + ".XXXXXX");
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail(os_error("creating a temporary file"));
    auto give_up = [&](Error e) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::move(e));
    };
    std::string_view rest = secret;
    while (!rest.empty()) {
        auto n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return give_up(os_error("writing"));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) return give_up(os_error("syncing"));
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return fail(os_error("closing"));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto e = os_error("renaming into place");
        ::unlink(temp.c_str());
        return fail(std::move(e));
    }
    return {};
}

bool is_loopback(const boost::asio::ip::address& a) {
    if (a.is_v4()) return a.to_v4().is_loopback();
    return a.to_v6().is_loopback();
}

}  // namespace

std::optional<std::string> product_setting(std::string_view name) {
    for (std::string_view prefix : {"NUBO_", "MIREL_"}) {
        auto full = std::string(prefix) + std::string(name);
        if (auto v = core::env::get(full.c_str())) return v;
    }
    return std::nullopt;
}

std::string make_app_session(const SettingLookup& setting) {
    if (auto secret = configured_secret(setting, true)) return *secret;
    auto path = session_file(setting);
    if (path)
        if (auto saved = secret_in_file(*path)) return *saved;
    auto secret = fresh_secret();
    if (path) {
        if (auto saved = save_secret(*path, secret))
            core::log::info(kTarget, "Wrote the app session; run nubo-api login-link to open Nubo in a browser",
                            {{"path", *path}});
        else
            core::log::error(kTarget, "Could not write the app session file",
                             {{"path", *path}, {"error", saved.error().what()}});
    }
    return secret;
}

const std::string& load_app_session() {
    static const std::string secret = make_app_session(product_setting);
    return secret;
}

Result<std::string> saved_app_session(const SettingLookup& setting) {
    if (auto secret = configured_secret(setting, false)) return *secret;
    if (auto path = session_file(setting))
        if (auto saved = secret_in_file(*path)) return *saved;
    return fail("no saved app session");
}

std::string app_session_cookie_value(std::string_view secret) {
    return core::crypto::to_hex(core::crypto::hmac_sha256(secret, kCookieLabel));
}

std::optional<AppSessionProof> app_session_proof(const core::http::Headers& headers, std::string_view secret) {
    if (secret.size() < kMinAppSessionChars) return std::nullopt;
    if (auto sent = headers.get(kAppSessionHeader); sent && visible_ascii(*sent))
        if (core::crypto::constant_time_equal(trim_space(*sent), secret)) return AppSessionProof::header;

    if (auto site = headers.get("sec-fetch-site"); site && visible_ascii(*site))
        if (*site != "none" && *site != "same-origin") return std::nullopt;

    for (auto header : headers.get_all("cookie")) {
        if (!visible_ascii(header)) continue;
        for (auto [name, value] : cookie_pairs(header)) {
            if (name != kAppSessionCookie) continue;
            if (core::crypto::constant_time_equal(trim_space(value), app_session_cookie_value(secret)))
                return AppSessionProof::cookie;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

core::Task<Result<Uuid>> disabled_auth_user(const world::WorldStore& store, const core::http::Request& req,
                                            AppSessionProof proof) {
    const auto& peer = req.peer_address();
    bool direct = peer && is_loopback(*peer) && !req.headers().contains("cf-connecting-ip") &&
                  !req.headers().contains("x-forwarded-for") && !req.headers().contains("x-real-ip");
    // Acting as another person needs the secret itself: a browser page holding only the cookie
    // could otherwise pick any user by adding one header.
    if (!direct || proof != AppSessionProof::header) co_return core::nil_uuid();
    auto named = req.header("x-world-user");
    if (!named || !visible_ascii(*named)) co_return core::nil_uuid();
    auto user = core::parse_uuid(*named);
    if (!user) co_return core::nil_uuid();
    auto exists = co_await store.transact(orgs::user_exists_in, *user);
    if (!exists) co_return std::unexpected(std::move(exists).error());
    co_return *exists ? *user : core::nil_uuid();
}

}  // namespace nubo::auth
