#pragma once
// Tests of the schema itself: statements and readers over one connection, and a fixture that
// works in one transaction of a fresh database, rolled back after each test.
#include "core/db/session.hpp"
#include "core/error.hpp"
#include "core/tests/support/database.hpp"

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

    std::string person(const std::string& email) {
        return id("INSERT INTO users (email) VALUES ($1) RETURNING id::text", email);
    }
    std::string org(const std::string& slug) {
        return id("INSERT INTO orgs (slug, name) VALUES ($1, $1) RETURNING id::text", slug);
    }
    void member(const std::string& org, const std::string& user, const std::string& role) {
        exec("INSERT INTO org_members (org_id, user_id, role) VALUES ($1::uuid, $2::uuid, $3)", org, user, role);
    }
    std::string agent(const std::string& slug, std::optional<std::string> owner = std::nullopt,
                      std::optional<std::string> org = std::nullopt, const std::string& visibility = "private") {
        return id("INSERT INTO agent_profiles (slug, name, cli, model, owner_user_id, org_id, visibility) "
                  "VALUES ($1, $1, 'codex', 'm', $2::uuid, COALESCE($3::uuid, world_default_org()), $4) "
                  "RETURNING id::text",
                  slug, owner, org, visibility);
    }
    std::string device(const std::string& owner) {
        return id("INSERT INTO world_runners (owner_user_id, name, token_hash) "
                  "VALUES ($1::uuid, 'mac', decode(md5(random()::text) || md5(random()::text), 'hex')) "
                  "RETURNING id::text",
                  owner);
    }
    std::string session(const std::string& agent, const std::string& role = "main",
                        std::optional<std::string> parent = std::nullopt,
                        std::optional<std::string> runner = std::nullopt) {
        return id("INSERT INTO agent_sessions (agent_id, role, backend, model, parent_session_id, runner_id) "
                  "VALUES ($1::uuid, $2, 'codex', 'm', $3::uuid, $4::uuid) RETURNING id::text",
                  agent, role, parent, runner);
    }
    std::string run(const std::string& session, const std::string& agent, const std::string& status = "queued") {
        return id("INSERT INTO session_runs (session_id, agent_id, kind, prompt, status) "
                  "VALUES ($1::uuid, $2::uuid, 'turn', 'p', $3) RETURNING id::text",
                  session, agent, status);
    }
    std::string quest(const std::string& user, const std::string& title,
                      std::optional<std::string> agent = std::nullopt) {
        return id("INSERT INTO agent_tasks (user_id, title, assigned_agent_id) VALUES ($1::uuid, $2, $3::uuid) "
                  "RETURNING id::text",
                  user, title, agent);
    }

protected:
    core::db::Conn& c_;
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
