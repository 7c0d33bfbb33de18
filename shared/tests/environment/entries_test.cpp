// A person's environment entries: grants replaced as a whole, values read back, the names an agent
// is granted and the keys agents still want.
#include "shared/src/environment/entries.hpp"

#include "shared/src/environment/sealing.hpp"
#include "shared/tests/support/record_fixture.hpp"
#include "shared/tests/support/secrets_keys.hpp"

#include <gtest/gtest.h>

namespace nubo::environment {
namespace {

using testing::record_test::ok;

class Entries : public testing::record_test::RecordTest {
protected:
    Uuid pat_ = user("Pat");
    Uuid other_ = user("Oz");
    Uuid org_ = make_.org();
    Uuid own_ = make_.agent({.owner = pat_, .org = org_, .name = "Ada"});
    Uuid second_ = make_.agent({.owner = pat_, .org = org_, .name = "Bea"});
    Uuid others_ = make_.agent({.owner = other_, .org = org_});

    void SetUp() override { testing::use_test_secrets_keys(); }
    void store(const std::string& name, const std::string& value, bool vault = false) {
        auto key = ok(master_key());
        auto sealed = ok(encrypt(key, pat_, name, ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size())));
        exec("INSERT INTO world_environment (owner_user_id, name, ciphertext, nonce, vault) VALUES ($1, $2, $3, $4, $5)",
             pat_, name, sealed.ciphertext, sealed.nonce, vault);
    }
    std::int64_t grants(const std::string& name) {
        return scalar<std::int64_t>("SELECT count(*) FROM world_environment_agents WHERE name = $1", name);
    }
    Result<bool> set(const std::string& name, std::vector<Uuid> agents) {
        return db_.transaction([&](core::db::Tx& tx) { return set_environment_agents_in(tx, pat_, name, agents); });
    }
};

TEST_F(Entries, GrantsAreReplacedWholeOrNotAtAll) {
    store("TOKEN", "t");
    EXPECT_TRUE(ok(set("TOKEN", {own_, own_})));
    EXPECT_EQ(grants("TOKEN"), 1);

    auto refused = set("TOKEN", {second_, others_});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(invalid_environment_grant(refused.error()));
    EXPECT_EQ(refused.error().message(), "invalid environment agent grant");
    EXPECT_FALSE(set("TOKEN", {core::new_uuid()}));
    EXPECT_EQ(grants("TOKEN"), 1);

    EXPECT_FALSE(ok(set("MISSING", {own_})));
    auto bad_name = set("lower", {own_});
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().message(), "invalid environment entry");

    EXPECT_TRUE(ok(set("TOKEN", {second_, own_})));
    auto listed = ok(list_environment_in(db_, pat_));
    ASSERT_EQ(listed.size(), 1u);
    auto ids = std::vector<Uuid>{own_, second_};
    std::ranges::sort(ids);
    EXPECT_EQ(listed[0].agent_ids, ids);
    EXPECT_TRUE(ok(set("TOKEN", {})));
    EXPECT_EQ(grants("TOKEN"), 0);
}

TEST_F(Entries, ValuesAndGrantedNames) {
    store("TOKEN", "  t  ");
    store("BLANK", " \n");
    store("VAULTED", "op://x", true);
    EXPECT_EQ(ok(environment_value_in(db_, pat_, "TOKEN")), "t");
    EXPECT_EQ(ok(environment_value_in(db_, pat_, "BLANK")), std::nullopt);
    EXPECT_EQ(ok(environment_value_in(db_, pat_, "VAULTED")), std::nullopt);
    EXPECT_EQ(ok(environment_value_in(db_, pat_, "NONE")), std::nullopt);

    ok(set("TOKEN", {own_}));
    exec("INSERT INTO world_shared_environment (org_id, name, ciphertext, nonce) "
         "SELECT $1, n, '\\x00', decode('000000000000000000000000', 'hex') FROM unnest('{TOKEN,TEAM}'::text[]) n",
         org_);
    exec("INSERT INTO world_shared_environment_agents (org_id, name, agent_id) VALUES ($1, 'TOKEN', $2), ($1, 'TEAM', $2)",
         org_, own_);
    EXPECT_EQ(ok(environment_names_for_agent_in(db_, own_)), (std::vector<std::string>{"TEAM", "TOKEN"}));
    exec("DELETE FROM world_shared_environment_agents");
    EXPECT_EQ(ok(environment_names_for_agent_in(db_, own_)), (std::vector<std::string>{"TOKEN"}));
    ok(set("TOKEN", {}));
    EXPECT_TRUE(ok(environment_names_for_agent_in(db_, own_)).empty());
}

TEST_F(Entries, WantedKeys) {
    store("A", "a");
    exec("UPDATE agent_profiles SET wanted_keys = '{C,A,B,C}' WHERE id = $1", own_);
    exec("UPDATE agent_profiles SET wanted_keys = '{A}' WHERE id = $1", second_);
    ok(set("A", {own_, second_}));
    auto wanted = ok(wanted_keys_in(db_, pat_));
    ASSERT_EQ(wanted.size(), 1u);
    EXPECT_EQ(wanted[0].agent_name, "Ada");
    EXPECT_EQ(wanted[0].keys, (std::vector<std::string>{"B", "C"}));

    EXPECT_FALSE(ok(dismiss_wanted_key_in(db_, other_, own_, "C")));
    EXPECT_TRUE(ok(dismiss_wanted_key_in(db_, pat_, own_, "C")));
    EXPECT_FALSE(ok(dismiss_wanted_key_in(db_, pat_, own_, "C")));
    EXPECT_EQ(ok(wanted_keys_in(db_, pat_))[0].keys, (std::vector<std::string>{"B"}));
}

}  // namespace
}  // namespace nubo::environment
