// The export bundle of one person's agents and world: its shape, what is masked or left out, and
// how many messages travel.
#include "shared/src/portable/export.hpp"

#include "core/json/writer.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::portable {
namespace {

using testing::record_test::ok;
using Json = nlohmann::json;

class Export : public testing::record_test::RecordTest {
protected:
    Uuid pat_ = user("Pat");
    Uuid guest_ = user("Gus");
    Uuid org_ = make_.org();
    Uuid ada_ = make_.agent({.owner = pat_, .org = org_, .name = "Ada"});

    Json bundle() { return Json::parse(core::json::to_text(ok(export_bundle_in(db_, pat_, org_, "https://app")))); }
};

TEST_F(Export, SecretsStayBehindAndMessagesAreCapped) {
    make_.member(org_, pat_, "owner");
    exec("INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, created_at) "
         "SELECT $1, 'user', $2, 'm' || i, NOW() - make_interval(secs => 1000 - i) FROM generate_series(1, 500) i",
         ada_, pat_);
    exec("INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body) VALUES ($1, 'user', $2, 'guest talk')",
         ada_, guest_);
    exec("INSERT INTO agent_feeds (agent_id, owner_user_id, kind, name, token, secret_ciphertext, secret_nonce) "
         "VALUES ($1, $2, 'webhook', 'hook', 'tok', '\\x01', '\\x02')",
         ada_, pat_);
    auto server = scalar<Uuid>(
        "INSERT INTO world_mcp_servers (name, definition, scope, created_by, org_id) VALUES ('gh', "
        "'{\"command\":\"gh\",\"env\":{\"GH_TOKEN\":\"ghp_literal\",\"REGION\":\"eu\",\"K\":\"${secret:K}\"}}', "
        "'agent', $1, $2) RETURNING id",
        pat_, org_);
    exec("INSERT INTO agent_mcp_servers (agent_id, server_id) VALUES ($1, $2)", ada_, server);
    exec("INSERT INTO agent_omp_configs (agent_id, config) VALUES ($1, 'providers:\n  a:\n    apiKey: sk-x\n')", ada_);

    auto text = core::json::to_text(ok(export_bundle_in(db_, pat_, org_, "https://app")));
    EXPECT_TRUE(text.starts_with(R"({"format":"nubo.export","version":1,"exported_at":)")) << text.substr(0, 80);
    auto b = Json::parse(text);
    EXPECT_EQ(b["source"]["main_agent_id"], nullptr);
    EXPECT_EQ(b["source"]["app_url"], "https://app");
    EXPECT_EQ(b.size(), 26u);

    ASSERT_EQ(b["messages"].size(), 300u);
    EXPECT_EQ(b["messages"][0]["body"], "m201");
    EXPECT_EQ(b["messages"][299]["body"], "m500");
    EXPECT_FALSE(b["messages"][0].contains("session_id"));

    ASSERT_EQ(b["feeds"].size(), 1u);
    EXPECT_FALSE(b["feeds"][0].contains("secret_ciphertext"));
    EXPECT_FALSE(b["feeds"][0].contains("secret_nonce"));
    EXPECT_EQ(b["mcp_servers"][0]["definition"]["env"],
              (Json{{"GH_TOKEN", "***"}, {"REGION", "eu"}, {"K", "${secret:K}"}}));
    EXPECT_EQ(b["agent_mcp_servers"][0]["name"], "gh");
    ASSERT_EQ(b["omp_configs"].size(), 1u);
    EXPECT_EQ(b["omp_configs"][0]["config"].get<std::string>().find("sk-x"), std::string::npos);
}

TEST_F(Export, AMissingOrganisationOrTableGivesNullsAndEmptyArrays) {
    exec("INSERT INTO world_rules (user_id, body) VALUES ($1, 'be kind')", pat_);
    exec("DROP TABLE world_practice_attempts");
    auto b = Json::parse(core::json::to_text(ok(export_bundle_in(db_, pat_, core::new_uuid(), std::nullopt))));
    EXPECT_EQ(b["source"]["org_name"], nullptr);
    EXPECT_EQ(b["agents"], Json::array());
    EXPECT_EQ(b["practice_attempts"], Json::array());
    EXPECT_EQ(b["rules"].size(), 1u);
}

}  // namespace
}  // namespace nubo::portable
