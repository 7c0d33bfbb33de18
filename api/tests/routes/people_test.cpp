// A person as the server mounts them: the first request of the first person to sign in, and
// people's pictures (which types and sizes are taken, who may see them, replacing and removing).
#include "api/tests/support/auth_support.hpp"

#include "shared/src/orgs/people.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

using namespace nubo;
using nlohmann::json;
using nubo::testing::ScopedEnv;
using nubo::testing::TestWorld;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class PeopleRoutes : public ::testing::Test {
protected:
    nubo::testing::Sent call(TestWorld& world, const Uuid& user, std::string_view method, const std::string& target,
                             Headers headers = {}, std::string body = {}) {
        headers.emplace_back("cookie", nubo::testing::session_cookie(user));
        return nubo::testing::send(world.router, method, target, headers, std::move(body));
    }

    ScopedEnv secret_{"AUTH_SECRET", std::string(nubo::testing::kAuthSecret)};
    ScopedEnv normal_{"AUTH_DISABLED", std::nullopt};
};

TEST_F(PeopleRoutes, TheFirstPersonToSignInOwnsTheInstallation) {
    TestWorld world;
    auto& db = world.conn;
    auto first = world.make.person({.name = "Ada", .email = "ada@x.test"});
    // Their main agent so far lives in an organisation they do not belong to: they get a copy.
    auto elsewhere = world.make.org();
    auto theirs = world.make.agent({.owner = first, .org = elsewhere, .name = "Ada's helper"});
    db.exec("UPDATE users SET main_agent_id = $2 WHERE id = $1", first, theirs).value();

    ASSERT_EQ(call(world, first, "GET", "/api/world/tokens").status, 200);
    auto member = db.query_one("SELECT role, main_agent_id FROM org_members WHERE org_id = $1 AND user_id = $2",
                               orgs::kDefaultOrg, first)
                      .value();
    EXPECT_EQ(member.get<std::string>("role"), "owner");
    auto user = db.query_one("SELECT instance_admin, active_org_id FROM users WHERE id = $1", first).value();
    EXPECT_TRUE(user.get<bool>("instance_admin"));
    EXPECT_EQ(user.get<Uuid>("active_org_id"), orgs::kDefaultOrg);
    auto main = member.get_opt<Uuid>("main_agent_id");
    ASSERT_TRUE(main);
    EXPECT_NE(*main, theirs);
    EXPECT_EQ(db.query_scalar<Uuid>("SELECT org_id FROM agent_profiles WHERE id = $1", *main).value(),
              orgs::kDefaultOrg);
    EXPECT_EQ(db.query_scalar<std::int64_t>("SELECT COUNT(*) FROM channel_members cm JOIN channels c ON c.id = "
                                            "cm.channel_id WHERE cm.member_id = $1 AND lower(c.name) = 'general'",
                                            first)
                  .value(),
              1);
    auto audit = [&](const Uuid& who) {
        return db.query_scalar<std::string>("SELECT string_agg(detail::text, ' ') FROM org_audit "
                                            "WHERE action = 'member.joined' AND target = $1::text",
                                            who)
            .value();
    };
    EXPECT_EQ(json::parse(audit(first)), json({{"role", "owner"}, {"via", "first"}}));

    auto second = world.make.person({.email = "bo@x.test"});
    EXPECT_EQ(call(world, second, "GET", "/api/world/tokens").status, 200);
    EXPECT_EQ(call(world, second, "GET", "/api/world/tokens").status, 200);
    EXPECT_EQ(json::parse(audit(second)), json({{"role", "guest"}, {"via", "default"}}));
    EXPECT_EQ(db.query_scalar<std::int64_t>("SELECT COUNT(*) FROM org_members WHERE role = 'owner' AND org_id = $1 "
                                            "AND user_id <> $2",
                                            orgs::kDefaultOrg, core::nil_uuid())
                  .value(),
              1);
}

class Avatars : public PeopleRoutes {
protected:
    static void SetUpTestSuite() {
        world_ = new TestWorld();
        auto& make = world_->make;
        acme_ = make.org();
        ann_ = make.person({.name = "Ann", .email = "ann@acme.test"});
        make.member(acme_, ann_, "member");
        bob_ = make.person({.name = "Bob", .email = "bob@acme.test"});
        make.member(acme_, bob_, "guest");
        auto other = make.org();
        eve_ = make.person({.name = "Eve", .email = "eve@other.test"});
        make.member(other, eve_, "member");
    }
    static void TearDownTestSuite() { delete world_; }

    nubo::testing::Sent put(const Uuid& user, const std::optional<std::string>& type, std::string body) {
        Headers headers;
        if (type) headers.emplace_back("content-type", *type);
        return call(*world_, user, "PUT", "/api/world/me/avatar", headers, std::move(body));
    }
    nubo::testing::Sent get(const Uuid& caller, const Uuid& person) {
        return call(*world_, caller, "GET", "/api/world/people/" + core::to_string(person) + "/avatar");
    }

    static inline TestWorld* world_ = nullptr;
    static inline Uuid acme_, ann_, bob_, eve_;
};

TEST_F(Avatars, OnlyTheFourPictureTypesOfAFewBytesToHalfAMebibyte) {
    const std::string half(524'288, 'x');
    struct Case {
        const char* what;
        std::optional<std::string> type;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"no type", std::nullopt, "x", 415},
        {"svg", "image/svg+xml", "x", 415},
        {"jpg is no type", "image/jpg", "x", 415},
        {"a bad byte in the type", "image/png\x01", "x", 415},
        {"the type comes first", "text/plain", half + "x", 415},
        {"empty", "image/png", "", 413},
        {"one byte too many", "image/png", half + "x", 413},
        {"exactly the most", "image/webp", half, 200},
        {"any case, with a parameter", " Image/PNG ; charset=binary", "\x89", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = put(ann_, c.type, c.body);
        EXPECT_EQ(r.status, c.status);
        if (c.status != 200) {
            EXPECT_EQ(r.body, "");
        }
    }
    // The last one stands, as given.
    auto r = get(ann_, ann_);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "\x89");
    EXPECT_EQ(r.headers["content-type"], "image/png");
    EXPECT_EQ(r.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(r.headers["cache-control"], "private, max-age=31536000, immutable");
}

TEST_F(Avatars, PeopleWhoShareAnOrganisationSeeEachOthersPicture) {
    auto first = put(bob_, "image/gif", "GIF89a");
    ASSERT_EQ(first.status, 403) << "a guest may not change their picture";
    ASSERT_EQ(put(ann_, "image/gif", "GIF89a").status, 200);
    EXPECT_EQ(get(bob_, ann_).body, "GIF89a");
    EXPECT_EQ(get(eve_, ann_).status, 404);
    EXPECT_EQ(get(ann_, eve_).status, 404) << "no picture reads the same as a hidden one";
    EXPECT_EQ(call(*world_, ann_, "GET", "/api/world/people/nobody/avatar").status, 400);

    // A new picture has a new address, which the people list gives too.
    auto before = json::parse(put(ann_, "image/png", "one").body)["avatar"].get<std::string>();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto after = json::parse(put(ann_, "image/png", "two").body)["avatar"].get<std::string>();
    EXPECT_NE(before, after);
    EXPECT_TRUE(after.starts_with("/api/world/people/" + core::to_string(ann_) + "/avatar?v="));
    EXPECT_EQ(get(bob_, ann_).body, "two");
    bool listed = false;
    for (const auto& p : json::parse(call(*world_, bob_, "GET", "/api/users").body))
        if (p["id"] == core::to_string(ann_)) listed = p["avatar"] == after;
    EXPECT_TRUE(listed);

    EXPECT_EQ(call(*world_, ann_, "DELETE", "/api/world/me/avatar").status, 204);
    EXPECT_EQ(call(*world_, ann_, "DELETE", "/api/world/me/avatar").status, 204);
    EXPECT_EQ(get(ann_, ann_).status, 404);
}

}  // namespace
