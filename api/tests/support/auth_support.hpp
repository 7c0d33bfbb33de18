#pragma once
// Helpers for the tests of nubo-api's routes and layers: session tokens (session_tokens.hpp), a
// server state over a database of its own with the real router over it and a factory of rows,
// requests sent through a router in process, settings set for one test, and the log records of a
// test.
#include "api/src/state.hpp"
#include "api/tests/support/session_tokens.hpp"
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
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::testing {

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

    // A statement's single value, or the test stops with the database's error.
    template <class T, class... A>
    T value(std::string_view sql, const A&... args) {
        auto r = conn.query_scalar<T>(sql, args...);
        if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error().what());
        return std::move(*r);
    }
    // A statement that must succeed.
    void exec(std::string_view sql, const auto&... args) {
        auto r = conn.exec(sql, args...);
        if (!r) throw std::runtime_error(std::string(sql) + ": " + r.error().what());
    }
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
