// The organisation's catalogue of tool servers: duplicates, what agents get, who may use an entry
// and the secrets a run keeps for itself.
#include "shared/src/kit/mcp_servers.hpp"

#include "core/json/writer.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::kit {
namespace {

using testing::record_test::ok;
using Json = nlohmann::json;

class McpServers : public testing::record_test::RecordTest {
protected:
    Uuid ann_ = user("Ann");
    Uuid bob_ = user("Bob");
    Uuid org_ = make_.org();

    McpServerEntry upsert(const std::string& name, const Json& definition, const Uuid& who,
                          const std::string& scope = "agent") {
        return ok(upsert_mcp_server_in(db_, name, definition, scope, who, org_));
    }
};

TEST_F(McpServers, SameDefinitionsApartFromSharedReachAnAgentOnce) {
    Json definition{{"command", "gh-mcp"}, {"env", {{"GH_TOKEN", "${secret:GH_TOKEN}"}}}};
    auto a = upsert("a-gh", definition, ann_);
    Json shared = definition;
    shared["shared"] = true;
    auto b = upsert("b-gh", shared, ann_);
    auto c = upsert("c-gh", definition, bob_);  // another installer: not a duplicate of hers
    auto agent = make_.agent({.owner = ann_, .org = org_});
    for (const auto& e : std::vector{a, b, c}) ok(attach_mcp_server_in(db_, agent, e.id, true));

    auto listed = ok(list_mcp_servers_in(db_, org_));
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_FALSE(listed[0].duplicate_of);
    EXPECT_EQ(listed[1].duplicate_of, "a-gh");
    EXPECT_FALSE(listed[2].duplicate_of);
    EXPECT_EQ(core::json::to_text(listed[1]).find("\"duplicate_of\":\"a-gh\"") != std::string::npos, true);
    EXPECT_EQ(core::json::to_text(listed[0]).find("duplicate_of"), std::string::npos);

    auto got = ok(mcp_servers_for_in(db_, agent));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "a-gh");

    // The run keeps the secrets no server of the agent refers to.
    Secrets secrets{{"GH_TOKEN", "t"}, {"OTHER", "o"}};
    EXPECT_EQ(ok(without_mcp_secrets_in(db_, agent, secrets)), (Secrets{{"OTHER", "o"}}));
    for (const auto& e : std::vector{a, b, c}) exec("UPDATE world_mcp_servers SET enabled = FALSE WHERE id = $1", e.id);
    EXPECT_EQ(ok(without_mcp_secrets_in(db_, agent, secrets)), secrets);
}

TEST_F(McpServers, OwnersAndUse) {
    auto literal = upsert("literal", {{"command", "x"}, {"env", {{"K", "${sealed:abc}"}}}}, ann_);
    auto keyless = upsert("keyless", {{"command", "y"}, {"env", {{"K", "${secret:K}"}}}}, ann_);
    auto global = upsert("global", {{"command", "z"}, {"env", {{"K", "${sealed:abc}"}}}}, ann_, "global");
    const struct {
        Uuid entry;
        std::optional<Uuid> person;
        bool usable;
    } cases[] = {
        {literal.id, ann_, true}, {literal.id, bob_, false}, {keyless.id, bob_, true},
        {global.id, bob_, true},  {core::new_uuid(), ann_, false},
    };
    for (const auto& c : cases) EXPECT_EQ(ok(mcp_server_usable_by_in(db_, c.entry, org_, c.person)), c.usable);

    auto taken = upsert_mcp_server_in(db_, "literal", {{"command", "x"}}, "agent", bob_, org_);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(), "MCP server name belongs to another owner");
    auto no_transport = upsert_mcp_server_in(db_, "new", {{"command", "x"}, {"url", "https://h"}}, "agent", ann_, org_);
    ASSERT_FALSE(no_transport);
    EXPECT_EQ(no_transport.error().message(), "MCP definition needs exactly one of command or url, as a non-empty string");

    EXPECT_EQ(ok(delete_mcp_server_in(db_, literal.id, make_.org())), 0u);
    EXPECT_EQ(ok(delete_mcp_server_in(db_, literal.id, org_)), 1u);
}

}  // namespace
}  // namespace nubo::kit
