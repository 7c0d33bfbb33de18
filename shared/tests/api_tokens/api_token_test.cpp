// The token text and the token records: the secret's shape, what counts as a token, name
// cleaning, the display prefix, what a scope and a grant allow, the JSON of a token, and which
// tokens a presented text finds.
#include "shared/src/api_tokens/api_token.hpp"

#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/tests/support/database.hpp"
#include "shared/src/avatars/avatars.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

using namespace nubo;
using namespace nubo::api_tokens;

TEST(ApiTokens, NewSecretsAreLongRandomAndRecognised) {
    auto a = new_secret(), b = new_secret();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->size(), 47u);
    EXPECT_TRUE(a->starts_with(kTokenPrefix));
    EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 4),
              std::string::npos);
    EXPECT_TRUE(looks_like_token(*a));
    EXPECT_EQ(display_prefix(*a), a->substr(0, 10));
}

TEST(ApiTokens, WhatLooksLikeAToken) {
    const std::string prefix(kTokenPrefix);
    EXPECT_FALSE(looks_like_token(prefix + std::string(20, 'a')));  // 24 bytes
    EXPECT_TRUE(looks_like_token(prefix + std::string(21, 'a')));
    EXPECT_TRUE(looks_like_token(prefix + std::string(195, 'a')));   // 199 bytes
    EXPECT_FALSE(looks_like_token(prefix + std::string(196, 'a')));  // 200 bytes
    EXPECT_FALSE(looks_like_token("xyz_" + std::string(40, 'a')));
    EXPECT_FALSE(looks_like_token("nb"));
}

TEST(ApiTokens, NamesAreCleaned) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"  ci  ", "ci"},
        {"a\tb\x01""c\x7f" "d", "abcd"},
        {"pre\xc2\x85post", "prepost"},  // U+0085, a control character
        {"a\xc2\xc2\x83\x83" "b", "a\xef\xbf\xbd\xef\xbf\xbd" "b"},  // stray bytes around U+0083 stay apart
        {"  \t\x01 ", std::nullopt},
        {std::string(100, 'x'), std::string(60, 'x')},
        {std::string(59, 'x') + "\xc3\xa9\xc3\xa9", std::string(59, 'x') + "\xc3\xa9"},  // characters, not bytes
    };
    for (const auto& c : cases) {
        auto r = clean_name(c.in);
        ASSERT_EQ(r.has_value(), c.out.has_value()) << c.in;
        if (r) {
            EXPECT_EQ(*r, *c.out);
        } else {
            EXPECT_EQ(r.error().message(), kNoName);
        }
    }
    EXPECT_EQ(display_prefix("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9zz"),
              "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
}

TEST(ApiTokens, AScopeCapsTheOwnersLevel) {
    using orgs::Role;
    struct Case {
        Scope scope;
        Role level, acts_at;
    };
    const Case cases[] = {
        {Scope::read, Role::admin, Role::read}, {Scope::read, Role::write, Role::read},
        {Scope::read, Role::read, Role::read},  {Scope::read, Role::view, Role::view},
        {Scope::write, Role::admin, Role::admin}, {Scope::write, Role::read, Role::read},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cap(c.scope, c.level), c.acts_at) << scope_name(c.scope) << " " << orgs::role_name(c.level);
    EXPECT_EQ(parse_scope("write"), Scope::write);
    EXPECT_FALSE(parse_scope("Write"));
    EXPECT_FALSE(parse_scope(" read"));
}

TEST(ApiTokens, AGrantWithoutAListAllowsEveryAgentAndAnEmptyListNone) {
    auto a = core::new_uuid(), b = core::new_uuid();
    EXPECT_TRUE(TokenGrant{}.allows_agent(a));
    EXPECT_TRUE(TokenGrant{std::vector<Uuid>{a}}.allows_agent(a));
    EXPECT_FALSE(TokenGrant{std::vector<Uuid>{a}}.allows_agent(b));
    EXPECT_FALSE(TokenGrant{std::vector<Uuid>{}}.allows_agent(a));
}

TEST(ApiTokens, JsonKeepsItsKeysInOrderWithNulls) {
    ApiToken t;
    t.id = *core::parse_uuid("0b9d6a4e-2f4c-4d8e-9a51-3c7f0e2d1b6a");
    t.name = "ci";
    t.prefix = "nbo_abcdef";
    t.scope = "read";
    t.created_at = Timestamp(std::chrono::seconds(0));
    t.expires_at = Timestamp(std::chrono::seconds(60));
    EXPECT_EQ(core::json::to_text(t),
              R"({"id":"0b9d6a4e-2f4c-4d8e-9a51-3c7f0e2d1b6a","name":"ci","prefix":"nbo_abcdef","scope":"read",)"
              R"("agent_ids":null,"created_at":"1970-01-01T00:00:00Z","expires_at":"1970-01-01T00:01:00Z",)"
              R"("last_used_at":null,"revoked_at":null})");
    t.agent_ids = std::vector<Uuid>{t.id};
    CreatedToken created{t, "nbo_secret"};
    auto text = core::json::to_text(created);
    EXPECT_NE(text.find(R"("agent_ids":["0b9d6a4e-2f4c-4d8e-9a51-3c7f0e2d1b6a"])"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"("revoked_at":null,"secret":"nbo_secret"})"));
}

TEST(Avatars, UrlVersionIsTheUploadTimeInMilliseconds) {
    auto id = *core::parse_uuid("0b9d6a4e-2f4c-4d8e-9a51-3c7f0e2d1b6a");
    EXPECT_FALSE(avatars::avatar_url(id, std::nullopt));
    EXPECT_EQ(avatars::avatar_url(id, Timestamp(std::chrono::milliseconds(1500))),
              "/api/world/people/0b9d6a4e-2f4c-4d8e-9a51-3c7f0e2d1b6a/avatar?v=1500");
}

class UsingTokens : public ::testing::Test {
protected:
    UsingTokens() : conn_(nubo::testing::open_conn(nubo::testing::fresh_database())), make_(conn_) {}

    // A token of a new person's, as the token route makes it.
    std::pair<std::string, Uuid> made(const std::optional<std::vector<Uuid>>& agents = std::nullopt) {
        auto person = make_.person({.email = core::to_string(core::new_uuid()) + "@x.test"});
        auto creation = conn_.transaction(
            [&](core::db::Tx& tx) { return create_token_in(tx, person, "ci", Scope::write, agents, 30); });
        if (!creation || !creation->created) throw std::runtime_error("no token");
        return {creation->created->secret, creation->created->token.id};
    }
    std::optional<TokenUse> use(std::string_view text) { return use_token_in(conn_, text).value(); }

    core::db::Conn conn_;
    nubo::testing::Factory make_;
};

TEST_F(UsingTokens, OnlyALiveTokenIsFoundAndItsUseIsRecorded) {
    auto agent = core::new_uuid();
    auto [secret, id] = made(std::vector<Uuid>{agent});
    auto found = use(secret);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, id);
    EXPECT_EQ(found->scope, "write");
    EXPECT_TRUE(found->grant.allows_agent(agent));
    EXPECT_FALSE(found->grant.allows_agent(core::new_uuid()));
    EXPECT_TRUE(conn_.query_scalar<bool>("SELECT last_used_at IS NOT NULL FROM api_tokens WHERE id = $1", id).value());
    EXPECT_FALSE(use(secret + "x"));

    auto [revoked, revoked_id] = made();
    conn_.exec("UPDATE api_tokens SET revoked_at = NOW() WHERE id = $1", revoked_id).value();
    EXPECT_FALSE(use(revoked));
    auto [expired, expired_id] = made();
    conn_.exec("UPDATE api_tokens SET expires_at = NOW() - INTERVAL '1 second' WHERE id = $1", expired_id).value();
    EXPECT_FALSE(use(expired));
    EXPECT_FALSE(
        conn_.query_scalar<bool>("SELECT bool_or(last_used_at IS NOT NULL) FROM api_tokens WHERE id = ANY($1)",
                                 std::vector<Uuid>{revoked_id, expired_id})
            .value());
}
