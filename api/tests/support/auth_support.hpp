#pragma once
// Helpers for the tests of nubo-api's routes and layers: session tokens minted as the web front
// end mints them, a server state over a database of its own with the real router over it and a
// factory of rows, requests sent through a router in process, settings set for one test, and the
// log records of a test.
#include "api/src/state.hpp"
#include "core/db/session.hpp"
#include "core/http/request.hpp"
#include "core/http/router.hpp"
#include "core/log/log.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/uuid.hpp"
#include "shared/tests/support/factory.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::testing {

inline constexpr std::string_view kAuthSecret = "a-secret-the-website-also-holds-1";

std::int64_t unix_now();
// The claims the website writes: {"id": user, "exp": exp}.
std::string session_claims(const Uuid& user, std::int64_t exp);
// The protected header the website writes.
inline constexpr std::string_view kTokenHeader = R"({"alg":"dir","enc":"A256CBC-HS512"})";
// An encrypted session token for those claims, as the website issues it (or with another
// protected header and encrypted-key part, tagged all the same).
std::string session_token(std::string_view claims, std::string_view secret = kAuthSecret,
                          std::string_view salt = "authjs.session-token", std::string_view header = kTokenHeader,
                          std::string_view encrypted_key = {});
// A token over the given IV and ciphertext bytes, tagged correctly for the secret and salt.
std::string sealed_token(std::string_view iv, std::string_view ciphertext, std::string_view secret = kAuthSecret,
                         std::string_view salt = "authjs.session-token", std::string_view header = kTokenHeader,
                         std::string_view encrypted_key = {});
// A cookie header carrying a valid session of `user` for an hour.
std::string session_cookie(const Uuid& user);

// A server state over the given pool, its channels without receivers.
api::StatePtr make_state(core::db::Pool pool);
// The router nubo-api serves over `state`, finished.
core::http::Router served_router(const api::StatePtr& state);

// A server state over a database of its own (one per object), the router nubo-api serves over
// it, and a connection with a factory to arrange rows with.
struct TestWorld {
    TestWorld();
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    std::string url;
    api::StatePtr state;
    core::db::Conn conn;
    Factory make{conn};
    core::http::Router router;
};

// One request through a finished router, in process.
struct Sent {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;
};
// The request that send() hands the router, for tests that await the router themselves.
core::http::Request make_request(std::string_view method, std::string_view target,
                                 const std::vector<std::pair<std::string, std::string>>& headers = {},
                                 std::string body = {}, std::optional<std::string> peer = "127.0.0.1");
Sent send(const core::http::Router& router, std::string_view method, std::string_view target,
          const std::vector<std::pair<std::string, std::string>>& headers = {}, std::string body = {},
          std::optional<std::string> peer = "127.0.0.1");

}  // namespace nubo::testing
