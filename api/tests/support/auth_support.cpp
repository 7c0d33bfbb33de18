#include "api/tests/support/auth_support.hpp"

#include "api/src/serving/router.hpp"
#include "core/crypto/cipher.hpp"
#include "core/crypto/digest.hpp"
#include "core/crypto/encoding.hpp"
#include "core/crypto/random.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/run.hpp"

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace nubo::testing {

namespace crypto = core::crypto;

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string session_claims(const Uuid& user, std::int64_t exp) {
    return R"({"id":")" + core::to_string(user) + R"(","exp":)" + std::to_string(exp) + R"(,"name":"Ada"})";
}

namespace {
crypto::Bytes token_key(std::string_view secret, std::string_view salt) {
    std::string info = "Auth.js Generated Encryption Key (" + std::string(salt) + ")";
    return crypto::hkdf_sha256(secret, salt, info, 64).value();
}
}  // namespace

std::string sealed_token(std::string_view iv, std::string_view ct, std::string_view secret, std::string_view salt,
                         std::string_view header_json, std::string_view encrypted_key) {
    auto key = token_key(secret, salt);
    std::string header = crypto::base64url_encode(header_json);
    std::string mac_input = header + std::string(iv) + std::string(ct);
    std::uint64_t bits = header.size() * 8;
    for (int shift = 56; shift >= 0; shift -= 8) mac_input += static_cast<char>((bits >> shift) & 0xff);
    auto tag = crypto::hmac_sha512(crypto::ByteView(key).first(32), mac_input);
    return header + "." + crypto::base64url_encode(encrypted_key) + "." + crypto::base64url_encode(iv) + "." +
           crypto::base64url_encode(ct) + "." + crypto::base64url_encode(crypto::ByteView(tag).first(32));
}

std::string session_token(std::string_view claims, std::string_view secret, std::string_view salt,
                          std::string_view header, std::string_view encrypted_key) {
    auto key = token_key(secret, salt);
    auto iv = crypto::random_bytes(16).value();
    auto ct = crypto::aes_256_cbc_encrypt(crypto::ByteView(key).last(32), iv, claims).value();
    return sealed_token(crypto::to_text(iv), crypto::to_text(ct), secret, salt, header, encrypted_key);
}

std::string session_cookie(const Uuid& user) {
    return "authjs.session-token=" + session_token(session_claims(user, unix_now() + 3600));
}

api::StatePtr make_state(core::db::Pool pool) {
    auto [events, first_wake] = api::EventWakes::channel(api::kEventWakeSlots);
    auto [signals, first_signal] = api::LiveSignals::channel(api::kLiveSignalSlots);
    return std::make_shared<const api::AppState>(
        api::AppState{{}, world::WorldStore(std::move(pool)), std::move(events), std::move(signals), wakes::RunnerWakes{}});
}

core::http::Router served_router(const api::StatePtr& state) {
    auto router = serving::build_router(state);
    if (auto done = router.finish(); !done) throw std::runtime_error(done.error().what());
    return router;
}

TestWorld::TestWorld()
    : url(another_database()), state(make_state(open_pool(url))), conn(open_conn(url)), router(served_router(state)) {}

core::http::Request make_request(std::string_view method, std::string_view target,
                                 const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
                                 std::optional<std::string> peer) {
    core::http::Request req;
    req.set_method(method);
    req.set_target(target);
    for (const auto& [k, v] : headers) req.headers().add(k, v);
    if (!body.empty()) req.body() = std::move(body);
    if (peer) req.set_peer(boost::asio::ip::make_address(*peer));
    return req;
}

Sent send(const core::http::Router& router, std::string_view method, std::string_view target,
          const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
          std::optional<std::string> peer) {
    auto req = make_request(method, target, headers, std::move(body), std::move(peer));
    auto res = run_task(router.handle(req));
    Sent out{res.status, res.body, {}};
    for (auto f : res.headers) out.headers[std::string(f.name)] = std::string(f.value);
    return out;
}

}  // namespace nubo::testing
