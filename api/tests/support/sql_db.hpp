#pragma once
// Tests of the schema itself: statements and readers over one connection, and a fixture that
// works in one transaction of a fresh database, rolled back after each test.
#include "core/db/session.hpp"
#include "core/error.hpp"
#include "core/tests/support/database.hpp"
#include "core/uuid.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace nubo::testing {

inline constexpr const char* kLocalUser = "00000000-0000-0000-0000-000000000000";
inline constexpr const char* kDefaultOrg = "00000000-0000-0000-0000-000000000001";

// Statements and readers over one connection, for the rolled-back fixture and for tests that
// commit.
class SqlDb {
public:
    explicit SqlDb(core::db::Conn& c) : c_(c) {}

    template <class... A>
    void exec(const std::string& sql, const A&... args) {
        auto r = c_.exec(sql, args...);
        ASSERT_TRUE(r) << sql << ": " << r.error().what();
    }

    template <class T, class... A>
    T value(const std::string& sql, const A&... args) {
        auto r = c_.query_scalar<T>(sql, args...);
        if (!r) throw std::runtime_error(sql + ": " + r.error().what());
        return std::move(*r);
    }

    // Inserts or selects and gives the id as text.
    template <class... A>
    std::string id(const std::string& sql, const A&... args) {
        return value<std::string>(sql, args...);
    }

    template <class... A>
    bool holds(const std::string& sql, const A&... args) {
        return value<bool>(sql, args...);
    }

    // Runs a statement that must fail, inside a savepoint so that the transaction goes on.
    template <class... A>
    nubo::Error refused(const std::string& sql, const A&... args) {
        EXPECT_TRUE(c_.exec_script("SAVEPOINT refused"));
        auto r = c_.exec(sql, args...);
        EXPECT_FALSE(r) << "accepted: " << sql;
        EXPECT_TRUE(c_.exec_script("ROLLBACK TO SAVEPOINT refused"));
        return r ? nubo::Error() : r.error();
    }

    // Rows made by the tests' one factory, their ids as text.
    std::string person(const std::string& email) { return text(make_.person({.email = email})); }
    std::string org(const std::string& slug) { return text(make_.org(slug)); }
    void member(const std::string& org, const std::string& user, const std::string& role) {
        make_.member(uuid(org), uuid(user), role);
    }
    // In the default organisation unless another is named.
    std::string agent(const std::string& slug, std::optional<std::string> owner = std::nullopt,
                      std::optional<std::string> org = std::nullopt, const std::string& visibility = "private") {
        return text(make_.agent({.owner = uuid(owner),
                                 .org = uuid(org.value_or(kDefaultOrg)),
                                 .visibility = visibility,
                                 .name = slug,
                                 .slug = slug}));
    }
    std::string device(const std::string& owner) { return text(make_.device(uuid(owner))); }
    std::string session(const std::string& agent, const std::string& role = "main",
                        std::optional<std::string> parent = std::nullopt,
                        std::optional<std::string> runner = std::nullopt) {
        return text(make_.session(uuid(agent), {.role = role, .parent = uuid(parent), .device = uuid(runner)}));
    }
    std::string run(const std::string& session, const std::string& agent, const std::string& status = "queued") {
        return text(make_.run(uuid(session), uuid(agent), {.status = status}));
    }
    std::string quest(const std::string& user, const std::string& title,
                      std::optional<std::string> agent = std::nullopt) {
        return text(make_.quest(uuid(user), {.title = title, .agent = uuid(agent)}));
    }

protected:
    static std::string text(const Uuid& id) { return core::to_string(id); }
    static Uuid uuid(const std::string& id) {
        auto parsed = core::parse_uuid(id);
        if (!parsed) throw std::runtime_error("not an id: " + id);
        return *parsed;
    }
    static std::optional<Uuid> uuid(const std::optional<std::string>& id) {
        return id ? std::optional<Uuid>(uuid(*id)) : std::nullopt;
    }

    core::db::Conn& c_;
    Factory make_{c_};
};

// Each test runs in one transaction of its own fresh database, rolled back at the end.
class SchemaTest : public ::testing::Test, protected SqlDb {
protected:
    SchemaTest() : SqlDb(owned_) {}
    void SetUp() override { ASSERT_TRUE(owned_.exec_script("BEGIN")); }
    void TearDown() override { (void)owned_.exec_script("ROLLBACK"); }

private:
    core::db::Conn owned_ = open_conn(fresh_database());
};

}  // namespace nubo::testing
