#include "api/tests/support/auth_support.hpp"

#include "api/src/access.hpp"
#include "api/src/auth.hpp"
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

namespace {
// The value, or a test failure that says what the database said.
template <class T>
T must(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().what());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}
}  // namespace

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

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

api::AppState app_state(core::db::Pool pool) {
    auto [events, first_wake] = api::EventWakes::channel(api::kEventWakeSlots);
    auto [signals, first_signal] = api::LiveSignals::channel(api::kLiveSignalSlots);
    return api::AppState{tasks::Database(pool), std::make_shared<const config::ApiConfig>(), world::WorldStore(pool),
                         pool, std::move(events), std::move(signals)};
}

TestWorld TestWorld::make() {
    // A database of its own, so that suites sharing a process do not see each other's rows.
    auto url = another_database();
    auto db = tasks::Database::connect(url);
    if (!db) throw std::runtime_error(db.error().what());
    auto conn = core::db::Conn::open(url);
    if (!conn) throw std::runtime_error(conn.error().what());
    return TestWorld{url, app_state(db->pool()), std::move(*conn)};
}

Uuid TestWorld::add_user(std::optional<std::string> name, std::optional<std::string> email) {
    return must(conn.query_scalar<Uuid>("INSERT INTO users (name, email) VALUES ($1, $2) RETURNING id", name, email));
}

Uuid TestWorld::add_org(std::string_view slug) {
    return must(
        conn.query_scalar<Uuid>("INSERT INTO orgs (slug, name) VALUES ($1, $1) RETURNING id", std::string(slug)));
}

void TestWorld::add_member(const Uuid& org, const Uuid& user, std::string_view role) {
    must(conn.exec("INSERT INTO org_members (org_id, user_id, role) VALUES ($1, $2, $3)", org, user,
                   std::string(role)));
}

Uuid TestWorld::add_agent(const Uuid& org, std::optional<Uuid> owner, std::string_view visibility) {
    static std::atomic<int> n{0};
    auto slug = "agent-" + std::to_string(++n);
    return must(conn.query_scalar<Uuid>("INSERT INTO agent_profiles (slug, name, cli, model, org_id, owner_user_id, "
                                        "visibility) VALUES ($1, $1, 'claude', 'opus', $2, $3, $4) RETURNING id",
                                        slug, org, owner, std::string(visibility)));
}

Uuid TestWorld::add_run(const Uuid& agent) {
    auto session = must(conn.query_scalar<Uuid>(
        "INSERT INTO agent_sessions (agent_id, role, backend, model) VALUES ($1, 'aside', 'claude', 'opus') "
        "RETURNING id",
        agent));
    return must(conn.query_scalar<Uuid>("INSERT INTO session_runs (session_id, agent_id, kind, status, prompt) "
                                        "VALUES ($1, $2, 'aside', 'completed', 'hi') RETURNING id",
                                        session, agent));
}

core::http::Router person_router(const api::AppState& state,
                                 const std::function<void(core::http::Router&)>& routes) {
    core::http::Router person("person");
    routes(person);
    person.layer(access::agent_guard(state));
    person.layer(access::role_middleware(state));
    person.layer(auth::auth_middleware(state));
    core::http::Router app("public");
    app.nest("/api", std::move(person));
    if (auto done = app.finish(); !done) throw std::runtime_error(done.error().what());
    return app;
}

Sent send(const core::http::Router& router, std::string_view method, std::string_view target,
          const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
          std::optional<std::string> peer) {
    core::http::Request req;
    req.set_method(method);
    req.set_target(target);
    for (const auto& [k, v] : headers) req.headers().add(k, v);
    if (!body.empty()) req.body() = std::move(body);
    if (peer) req.set_peer(boost::asio::ip::make_address(*peer));
    auto res = run_task(router.handle(req));
    Sent out{res.status, res.body, {}};
    for (auto f : res.headers) out.headers[std::string(f.name)] = std::string(f.value);
    return out;
}

}  // namespace nubo::testing
