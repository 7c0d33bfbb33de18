// Forking an agent: what the fork takes with it, what stays behind, and what it remembers.
#include "shared/src/roster/fork.hpp"

#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::roster {
namespace {

using testing::record_test::ok;

class Forks : public testing::record_test::RecordTest {
protected:
    Uuid owner_ = user("Olive");
    Uuid member_ = user("Max");
    Uuid org_ = make_.org();
    Uuid source_ = make_.agent({.owner = owner_, .org = org_, .visibility = "public", .name = "Sage", .slug = "sage"});

    void SetUp() override {
        make_.member(org_, owner_, "owner");
        make_.member(org_, member_, "member");
        exec("UPDATE users SET active_org_id = $2 WHERE id = $1", member_, org_);
    }
    Uuid server(const std::string& name, const std::string& env_value) {
        auto id = scalar<Uuid>("INSERT INTO world_mcp_servers (name, definition, scope, created_by, org_id) "
                               "VALUES ($1, jsonb_build_object('command', 'x', 'env', jsonb_build_object('K', $2::text)), "
                               "'agent', $3, $4) RETURNING id",
                               name, env_value, owner_, org_);
        exec("INSERT INTO agent_mcp_servers (agent_id, server_id) VALUES ($1, $2)", source_, id);
        return id;
    }
    void message(const Uuid& author, const std::string& body, const std::string& meta = "{}") {
        exec("INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, meta) "
             "VALUES ($1, 'user', $2, $3, $4::jsonb)",
             source_, author, body, meta);
    }
    Fork fork(const Uuid& who, const std::string& handle) {
        Forker forker{.user = who, .display_name = "Max", .sees_all_quests = false, .sees_public_quests = true};
        return *ok(db_.transaction([&](core::db::Tx& tx) { return fork_agent_in(tx, source_, handle, "Sage Jr", forker); }));
    }
};

TEST_F(Forks, APublicAgentForkedByAMember) {
    auto notes = scalar<Uuid>("INSERT INTO world_skills (name, description, body, scope, created_by, org_id) "
                              "VALUES ('sage-notes', '', '', 'agent', $1, $2) RETURNING id",
                              owner_, org_);
    auto skill = scalar<Uuid>("INSERT INTO world_skills (name, description, body, scope, created_by, org_id) "
                              "VALUES ('review', '', '', 'agent', $1, $2) RETURNING id",
                              owner_, org_);
    exec("INSERT INTO agent_skills (agent_id, skill_id) VALUES ($1, $2), ($1, $3)", source_, notes, skill);
    server("literal", "${sealed:abc}");
    auto referenced = server("referenced", "${secret:GH_TOKEN}");
    message(member_, "hello from max");
    message(owner_, "olive's own talk");
    message(member_, "ls -la", R"({"kind": "shell"})");
    message(member_, "git status", R"({"shell_command": "true"})");
    message(owner_, "pwd", R"({"shell_share": "true"})");

    auto made = fork(member_, "sage-jr");
    EXPECT_EQ(made.wanted_keys, std::vector<std::string>{"GH_TOKEN"});
    EXPECT_EQ(scalar<std::vector<std::string>>("SELECT wanted_keys FROM agent_profiles WHERE id = $1", made.id),
              std::vector<std::string>{"GH_TOKEN"});
    EXPECT_EQ(scalar<std::vector<std::string>>(
                  "SELECT array_agg(s.name ORDER BY s.name) FROM agent_skills l JOIN world_skills s ON s.id = l.skill_id "
                  "WHERE l.agent_id = $1",
                  made.id),
              std::vector<std::string>{"review"});
    EXPECT_EQ(scalar<std::vector<Uuid>>("SELECT array_agg(server_id) FROM agent_mcp_servers WHERE agent_id = $1", made.id),
              std::vector<Uuid>{referenced});
    EXPECT_EQ(scalar<std::optional<Uuid>>("SELECT org_id FROM agent_profiles WHERE id = $1", made.id), org_);

    auto summary = scalar<std::string>(
        "SELECT summary FROM agent_sessions WHERE agent_id = $1 AND role = 'main' AND status = 'active'", made.id);
    EXPECT_NE(summary.find("Max: hello from max"), std::string::npos) << summary;
    for (auto hidden : {"olive's own talk", "ls -la", "git status", "pwd"})
        EXPECT_EQ(summary.find(hidden), std::string::npos) << hidden;

    // The owner's own fork remembers the shell talk too.
    auto own = fork(owner_, "sage-own");
    auto own_summary = scalar<std::string>("SELECT summary FROM agent_sessions WHERE agent_id = $1", own.id);
    EXPECT_NE(own_summary.find("Olive: pwd"), std::string::npos) << own_summary;
    EXPECT_EQ(own_summary.find("hello from max"), std::string::npos);
}

TEST_F(Forks, NothingIsWrittenForAMissingSource) {
    auto before = scalar<std::int64_t>("SELECT count(*) FROM agent_profiles");
    Forker forker{.user = member_, .display_name = "Max"};
    auto none = ok(db_.transaction([&](core::db::Tx& tx) { return fork_agent_in(tx, core::new_uuid(), "x", "X", forker); }));
    EXPECT_FALSE(none);
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM agent_profiles"), before);
}

}  // namespace
}  // namespace nubo::roster
