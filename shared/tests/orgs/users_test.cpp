// A person's own row: the facts routes read about them, the settings they change, their
// onboarding state and their picture; and what each gives for a person who does not exist.
#include "shared/src/orgs/users.hpp"

#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "shared/src/avatars/avatars.hpp"
#include "shared/src/onboarding/onboarding.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace nubo::orgs {
namespace {

class Users : public ::testing::Test {
protected:
    Users() : conn_(nubo::testing::open_conn(nubo::testing::fresh_database())), make_(conn_) {}

    template <class T>
    T column(const std::string& name, const Uuid& u) {
        return conn_.query_scalar<T>("SELECT " + name + " FROM users WHERE id = $1", u).value();
    }

    core::db::Conn conn_;
    nubo::testing::Factory make_;
    Uuid nobody_ = core::new_uuid();
};

TEST_F(Users, ProfileCardAndNames) {
    auto named = make_.person({.name = "Ann Lee", .email = "ann@x.test"});
    auto unnamed = make_.person({.email = "bo@x.test"});
    set_user_status_in(conn_, named, "🌴", "away").value();

    auto me = me_in(conn_, named).value();
    ASSERT_TRUE(me);
    EXPECT_EQ(me->name, "Ann Lee");
    EXPECT_EQ(me->status_emoji, "🌴");
    EXPECT_EQ(me->status_text, "away");
    EXPECT_EQ(me->before_big_work, "ask_when_unclear");
    EXPECT_FALSE(me->main_agent_id);
    EXPECT_FALSE(me_in(conn_, nobody_).value());

    // A card names a nameless person by the part of the address before the "@"; a message or a
    // prompt by the whole address.
    EXPECT_EQ(user_card_in(conn_, unnamed).value()->name, "bo");
    EXPECT_EQ(user_card_in(conn_, named).value()->name, "Ann Lee");
    EXPECT_FALSE(user_card_in(conn_, nobody_).value());
    EXPECT_EQ(user_display_name_in(conn_, named).value(), "Ann Lee");
    EXPECT_EQ(user_display_name_in(conn_, unnamed).value(), "bo@x.test");
    EXPECT_EQ(user_display_name_in(conn_, nobody_).value(), std::nullopt);

    // Neither value clears the status.
    set_user_status_in(conn_, named, std::nullopt, std::nullopt).value();
    EXPECT_FALSE(column<std::optional<std::string>>("status_emoji", named));
    EXPECT_FALSE(column<std::optional<std::string>>("status_text", named));
}

TEST_F(Users, APersonWhoDoesNotExistReadsAsTheDefaults) {
    auto feed = github_feed_settings_in(conn_, nobody_).value();
    EXPECT_FALSE(feed.enabled);
    EXPECT_FALSE(feed.primed_at);
    EXPECT_FALSE(feed.seen_at);
    EXPECT_FALSE(new_art_in(conn_, nobody_).value());
    EXPECT_EQ(slack_source_in(conn_, nobody_).value(), "both");
    EXPECT_FALSE(onboarding::onboarding_pending_in(conn_, nobody_).value());
    EXPECT_FALSE(avatars::avatar_at_in(conn_, nobody_).value());
    set_slack_source_in(conn_, nobody_, "app").value();  // changes nothing, and says nothing

    auto person = make_.person({.email = "c@x.test"});
    conn_
        .exec("UPDATE users SET github_feed = TRUE, github_feed_seen_at = '2024-05-01T10:00:00Z', new_art = TRUE "
              "WHERE id = $1",
              person)
        .value();
    feed = github_feed_settings_in(conn_, person).value();
    EXPECT_TRUE(feed.enabled);
    EXPECT_FALSE(feed.primed_at);
    EXPECT_EQ(feed.seen_at, core::parse_rfc3339("2024-05-01T10:00:00Z"));
    EXPECT_TRUE(new_art_in(conn_, person).value());
}

TEST_F(Users, SlackSourcesAreTheThreeExactWords) {
    auto person = make_.person({.email = "s@x.test"});
    for (const char* refused : {"Desktop", "slack", "", "both "}) {
        auto r = set_slack_source_in(conn_, person, refused);
        ASSERT_FALSE(r) << refused;
        EXPECT_EQ(r.error().message(), std::string("unknown Slack source ") + refused);
        EXPECT_EQ(slack_source_in(conn_, person).value(), "both");
    }
    set_slack_source_in(conn_, person, "desktop").value();
    EXPECT_EQ(slack_source_in(conn_, person).value(), "desktop");
}

TEST_F(Users, OnboardingIsKeptUntilItHasFinished) {
    auto person = make_.person({.email = "o@x.test"});
    auto agent = make_.agent({.owner = person});
    EXPECT_TRUE(onboarding::onboarding_pending_in(conn_, person).value());
    onboarding::Onboarding state{.step = onboarding::Step::persona, .agent_id = agent, .cli = "codex",
                                 .changed = {"name"}, .goal = std::nullopt};
    onboarding::set_onboarding_in(conn_, person, state).value();
    auto stored = column<nlohmann::json>("onboarding", person);
    EXPECT_EQ(stored, nlohmann::json({{"step", "persona"},
                                      {"agent_id", core::to_string(agent)},
                                      {"cli", "codex"},
                                      {"changed", {"name"}},
                                      {"goal", nullptr}}));

    conn_.exec("UPDATE users SET onboarded_at = NOW() WHERE id = $1", person).value();
    EXPECT_FALSE(onboarding::onboarding_pending_in(conn_, person).value());
    state.step = onboarding::Step::goal;
    onboarding::set_onboarding_in(conn_, person, state).value();
    EXPECT_EQ(column<nlohmann::json>("onboarding", person), stored);
}

}  // namespace
}  // namespace nubo::orgs

namespace nubo::avatars {
namespace {

// Through the routes every caller belongs to an organisation; the store lets a person see their
// own picture even without one.
TEST(AvatarStore, APersonSeesTheirOwnPictureWithoutAnyOrganisation) {
    auto conn = nubo::testing::open_conn(nubo::testing::fresh_database());
    nubo::testing::Factory make(conn);
    auto loner = make.person({.email = "loner@x.test"});
    auto other = make.person({.email = "other@x.test"});
    auto at = set_avatar_in(conn, loner, "image/png", {1, 2}).value();
    EXPECT_EQ(avatar_at_in(conn, loner).value(), at);
    auto own = avatar_for_in(conn, loner, loner).value();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->mime, "image/png");
    EXPECT_EQ(own->bytes, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_FALSE(avatar_for_in(conn, loner, other).value());
}

}  // namespace
}  // namespace nubo::avatars
