#pragma once
// A base for tests of the person-facing routes: one test world per suite with an organisation of
// two members (Ann and Bob) and an admin, requests signed in as a person through the router as
// mounted, and single values read back from the database.
// `Suite` is the deriving fixture, so that every suite keeps a world of its own.
#include "api/tests/support/auth_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace nubo::testing {

template <class Suite>
class PersonRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new TestWorld();
        auto& make = world_->make;
        acme_ = make.org();
        ann_ = make.person({.name = "Ann", .email = "ann@acme.test"});
        bob_ = make.person({.name = "Bob", .email = "bob@acme.test"});
        boss_ = make.person({.name = "Boss", .email = "boss@acme.test"});
        make.member(acme_, ann_, "member");
        make.member(acme_, bob_, "member");
        make.member(acme_, boss_, "admin");
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }

    // A request to "/api" + path, as the person, with a body (JSON unless said otherwise) when one
    // is given.
    static Sent call(const Uuid& user, const std::string& method, const std::string& path, std::string body = {},
                     std::string content_type = "application/json") {
        std::vector<std::pair<std::string, std::string>> headers = {{"cookie", session_cookie(user)}};
        if (!body.empty()) headers.emplace_back("content-type", std::move(content_type));
        return send(world_->router, method, "/api" + path, headers, std::move(body));
    }
    // The answer's JSON, after checking its status.
    static nlohmann::json ok_json(const Sent& r, int status = 200) {
        EXPECT_EQ(r.status, status) << r.body;
        return r.body.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(r.body);
    }
    template <class T, class... A>
    static T value(const std::string& sql, const A&... args) { return world_->value<T>(sql, args...); }

    ScopedEnv secret_{"AUTH_SECRET", std::string(kAuthSecret)};
    ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};

    static inline TestWorld* world_ = nullptr;
    static inline Uuid acme_, ann_, bob_, boss_;
};

}  // namespace nubo::testing
