// The API token routes and the user list as the server mounts them: what creation checks and
// stores, what the listing shows, revoking, a database that fails or hangs, and who sees whose
// e-mail address.
#include "api/tests/support/auth_support.hpp"
#include "core/crypto/digest.hpp"
#include "core/tests/support/freezing_proxy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace nubo;
using nlohmann::json;
using nubo::testing::LogCapture;
using nubo::testing::FreezingProxy;
using nubo::testing::ScopedEnv;
using nubo::testing::TestWorld;

namespace {

class Tokens : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new TestWorld();
        auto& make = world_->make;
        acme_ = make.org();
        auto other = make.org();
        owner_ = make.person({.name = "Olga", .email = "olga@acme.test"});
        make.member(acme_, owner_, "owner");
        member_ = make.person({.name = "Mia", .email = "mia@acme.test"});
        make.member(acme_, member_, "member");
        guest_ = make.person({.email = "gus@acme.test"});
        make.member(acme_, guest_, "guest");
        public_ = make.agent({.owner = owner_, .org = acme_, .visibility = "public"});
        private_ = make.agent({.owner = owner_, .org = acme_, .visibility = "private"});
        foreign_ = make.agent({.org = other, .visibility = "public"});
    }
    static void TearDownTestSuite() { delete world_; }

    nubo::testing::Sent call(const Uuid& user, std::string_view method, const std::string& target,
                             std::string body = {}) {
        std::vector<std::pair<std::string, std::string>> headers{{"cookie", nubo::testing::session_cookie(user)}};
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        return nubo::testing::send(world_->router, method, target, headers, std::move(body));
    }
    nubo::testing::Sent create(const Uuid& user, const json& body) {
        return call(user, "POST", "/api/world/tokens", body.dump());
    }
    json listed(const Uuid& user) {
        auto r = call(user, "GET", "/api/world/tokens");
        EXPECT_EQ(r.status, 200);
        return json::parse(r.body);
    }

    ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};

    static inline TestWorld* world_ = nullptr;
    static inline Uuid acme_, owner_, member_, guest_, public_, private_, foreign_;
};

TEST_F(Tokens, CreationShowsTheSecretOnceAndStoresItsDigest) {
    auto r = create(member_, {{"name", "ci"}, {"scope", "write"}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto body = json::parse(r.body);
    // The keys come in the record's order (nlohmann would sort them, so read the text).
    std::size_t last = 0;
    for (const char* key : {"\"id\"", "\"name\"", "\"prefix\"", "\"scope\"", "\"agent_ids\"", "\"created_at\"",
                            "\"expires_at\"", "\"last_used_at\"", "\"revoked_at\"", "\"secret\""}) {
        auto at = r.body.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    auto secret = body["secret"].get<std::string>();
    EXPECT_EQ(secret.size(), 47u);
    EXPECT_EQ(body["prefix"], secret.substr(0, 10));
    EXPECT_TRUE(body["agent_ids"].is_null());

    auto row = world_->conn
                   .query_one("SELECT token_hash, prefix, org_id, "
                              "round(extract(epoch FROM expires_at - created_at) / 86400) AS days "
                              "FROM api_tokens WHERE id = $1",
                              *core::parse_uuid(body["id"].get<std::string>()))
                   .value();
    EXPECT_EQ(row.get<std::vector<std::uint8_t>>("token_hash"), core::crypto::sha256(secret));
    EXPECT_EQ(row.get<Uuid>("org_id"), acme_);
    EXPECT_EQ(row.get<double>("days"), 90);

    auto listing = listed(member_);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_FALSE(listing[0].contains("secret"));
    EXPECT_EQ(listing[0]["prefix"], body["prefix"]);
    EXPECT_EQ(r.body.find(secret), r.body.rfind(secret));
}

TEST_F(Tokens, CreationRefusals) {
    auto agents = [](std::vector<Uuid> ids) {
        json out = json::array();
        for (auto& id : ids) out.push_back(core::to_string(id));
        return out;
    };
    std::vector<Uuid> many(51, public_);
    struct Case {
        const char* what;
        Uuid* user;
        json body;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"scope in capitals", &member_, {{"name", "a"}, {"scope", "Read"}}, 400, "scope must be read or write"},
        {"guest asking to write", &guest_, {{"name", "a"}, {"scope", "write"}}, 403,
         "your access level only allows read tokens"},
        {"another organisation's agent", &owner_, {{"name", "a"}, {"scope", "read"}, {"agent_ids", agents({foreign_})}},
         400, "one of those agents does not exist or is hidden from you"},
        {"a hidden agent", &member_, {{"name", "a"}, {"scope", "read"}, {"agent_ids", agents({private_})}}, 400,
         "one of those agents does not exist or is hidden from you"},
        {"only blanks", &member_, {{"name", "  \t "}, {"scope", "read"}}, 400, "give the token a name"},
        {"zero days", &member_, {{"name", "a"}, {"scope", "read"}, {"expires_in_days", 0}}, 400,
         "tokens last between 1 and 365 days"},
        {"a year and a day", &member_, {{"name", "a"}, {"scope", "read"}, {"expires_in_days", 366}}, 400,
         "tokens last between 1 and 365 days"},
        {"no agents", &member_, {{"name", "a"}, {"scope", "read"}, {"agent_ids", json::array()}}, 400,
         "pick between 1 and 50 agents, or leave the list out for all of them"},
        {"too many agents", &member_, {{"name", "a"}, {"scope", "read"}, {"agent_ids", agents(many)}}, 400,
         "pick between 1 and 50 agents, or leave the list out for all of them"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = create(*c.user, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, json({{"error", c.error}}).dump());
    }
    EXPECT_EQ(create(guest_, {{"name", "a"}}).status, 422);
    EXPECT_TRUE(listed(guest_).empty());
}

TEST_F(Tokens, NamesListsAndLifetimesAreKept) {
    std::string seventy(70, 'n');
    auto r = create(owner_, {{"name", " ab\tc" + seventy}, {"scope", "write"}, {"expires_in_days", 365},
                             {"agent_ids", {core::to_string(private_), core::to_string(public_)}}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto body = json::parse(r.body);
    EXPECT_EQ(body["name"], "abc" + std::string(57, 'n'));
    EXPECT_EQ(body["agent_ids"], json({core::to_string(private_), core::to_string(public_)}));
    EXPECT_EQ(body["scope"], "write");
}

TEST_F(Tokens, TwentyFiveLiveTokensAtMostAndRevoking) {
    auto person = world_->make.person({.name = "Tess", .email = "tess@acme.test"});
    world_->make.member(acme_, person, "member");
    std::string last_id;
    for (int i = 0; i < 25; ++i) {
        auto r = create(person, {{"name", "t" + std::to_string(i)}, {"scope", "read"}});
        ASSERT_EQ(r.status, 201) << i;
        last_id = json::parse(r.body)["id"];
    }
    auto refused = create(person, {{"name", "one more"}, {"scope", "read"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"you already have 25 tokens; revoke one first"})");

    EXPECT_EQ(call(member_, "DELETE", "/api/world/tokens/" + last_id).status, 404);  // not theirs
    EXPECT_EQ(call(person, "DELETE", "/api/world/tokens/" + last_id).status, 204);
    EXPECT_EQ(call(person, "DELETE", "/api/world/tokens/" + last_id).status, 404);
    EXPECT_EQ(create(person, {{"name", "one more"}, {"scope", "read"}}).status, 201);

    // Ended tokens stay listed for a week, after the live ones.
    auto listing = listed(person);
    ASSERT_EQ(listing.size(), 26u);
    EXPECT_EQ(listing.back()["id"], last_id);
    EXPECT_FALSE(listing.back()["revoked_at"].is_null());
    world_->conn.exec("UPDATE api_tokens SET revoked_at = NOW() - INTERVAL '8 days' WHERE id = $1",
                      *core::parse_uuid(last_id))
        .value();
    EXPECT_EQ(listed(person).size(), 25u);
}

TEST_F(Tokens, ADatabaseFailureIsTheServersNeverTheCallers) {
    world_->conn
        .exec_script(R"sql(
            CREATE FUNCTION test_refuse_token() RETURNS trigger LANGUAGE plpgsql AS $$
            BEGIN
                IF NEW.name = 'full' THEN RAISE EXCEPTION 'could not extend file' USING ERRCODE = '53100'; END IF;
                RAISE EXCEPTION 'the disk is on fire';
            END; $$;
            CREATE TRIGGER test_refuse_token BEFORE INSERT ON api_tokens FOR EACH ROW
                WHEN (NEW.name IN ('doomed', 'full')) EXECUTE FUNCTION test_refuse_token();
        )sql")
        .value();
    LogCapture log;
    for (auto [name, status] : {std::pair<std::string, int>{"doomed", 500}, {"full", 507}}) {
        SCOPED_TRACE(name);
        auto r = create(member_, {{"name", name}, {"scope", "read"}});
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.body, R"({"error":"could not save the token; try again"})");
    }
    auto failed = log.with_message("internal error");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_NE(failed[0].fields["error"].find("the disk is on fire"), std::string::npos) << "the cause is logged";
    EXPECT_EQ(failed[1].fields["sqlstate"], "53100");
}

TEST_F(Tokens, UserListShowsAddressesToAdminsAndToEachPersonThemselves) {
    world_->conn
        .exec("INSERT INTO user_avatars (user_id, mime, bytes, updated_at) VALUES ($1, 'image/png', '\\x00', "
              "'1970-01-01T00:00:01.5Z')",
              member_)
        .value();
    auto as_member = json::parse(call(member_, "GET", "/api/users").body);
    auto as_owner = json::parse(call(owner_, "GET", "/api/users").body);
    std::vector<std::string> names;
    for (auto& p : as_owner)
        names.push_back(p["name"].is_null() ? "-" + p["email"].get<std::string>() : p["name"].get<std::string>());
    // Nameless members come last.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.back(), "-gus@acme.test");
    for (const auto& p : as_owner) EXPECT_FALSE(p["email"].is_null());
    for (const auto& p : as_member) {
        bool self = p["id"] == core::to_string(member_);
        EXPECT_EQ(p["email"].is_null(), !self) << p.dump();
        if (self) {
            EXPECT_EQ(p["avatar"], "/api/world/people/" + core::to_string(member_) + "/avatar?v=1500");
        } else {
            EXPECT_TRUE(p["avatar"].is_null());
        }
    }
    auto text = call(member_, "GET", "/api/users").body;
    EXPECT_LT(text.find("\"id\""), text.find("\"name\""));
    EXPECT_LT(text.find("\"email\""), text.find("\"avatar\""));
    EXPECT_EQ(call(guest_, "GET", "/api/users").status, 200);
}

// A database that stops answering costs a route its deadline, not the length of the outage.
TEST_F(Tokens, ADatabaseThatHangsCostsTheDeadlineNotTheOutage) {
    if (FreezingProxy::socket_of(world_->url).empty()) GTEST_SKIP() << "needs the test server's socket directory";
    FreezingProxy proxy(FreezingProxy::socket_of(world_->url));
    core::db::PoolOptions options;
    options.max_connections = 2;
    options.connect_timeout = std::chrono::seconds(30);
    options.call_timeout = std::chrono::milliseconds(300);
    auto pool = core::db::Pool::connect(proxy.conninfo_through(world_->url), options);
    ASSERT_TRUE(pool) << pool.error().what();
    auto router = nubo::testing::served_router(nubo::testing::make_state(std::move(*pool)));
    auto list = [&] {
        return nubo::testing::send(router, "GET", "/api/world/tokens",
                                   {{"cookie", nubo::testing::session_cookie(owner_)}});
    };
    EXPECT_EQ(list().status, 200);

    proxy.freeze();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(list().status, 500);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    proxy.thaw();
    EXPECT_EQ(list().status, 200);
}

}  // namespace
