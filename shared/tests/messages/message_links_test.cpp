// Message references: resolving them for an agent, expanding short ones in an agent's text, who
// may see a linked message, and report links.
#include "shared/src/messages/message_links.hpp"

#include "shared/src/links/links.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::messages {
namespace {

using testing::record_test::ok;
using testing::record_test::RecordTest;

using Json = nlohmann::json;

const Uuid kOrg = *core::parse_uuid("00000000-0000-0000-0000-000000000001");

class MessageLinks : public RecordTest {
protected:
    Uuid owner_ = user("Ann");
    Uuid agent_ = agent(owner_, "Ada");

    // A message with a chosen id, so that tests control which prefixes match.
    Uuid message(const std::string& id, const Uuid& agent, const std::string& body, Json meta = Json::object(),
                 std::optional<Uuid> author_agent = std::nullopt, std::optional<Uuid> author_user = std::nullopt) {
        auto kind = author_agent ? "agent" : author_user ? "user" : "system";
        return scalar<Uuid>(
            "INSERT INTO agent_messages (id, agent_id, author_kind, author_agent_id, author_user_id, body, meta) "
            "VALUES ($1::uuid, $2, $3, $4, $5, $6, $7) RETURNING id",
            id, agent, std::string(kind), author_agent, author_user, body, meta);
    }
    std::string expand(const std::string& text) { return ok(expand_message_links_in(db_, agent_, text)); }
};

TEST_F(MessageLinks, ExpandsShortReferencesThatNameOneMessage) {
    auto id = message("1a2b3c4d-0000-4000-8000-000000000001", agent_, "earlier", Json::object(), agent_);
    auto full = core::to_string(id);
    EXPECT_EQ(expand("see msg:1a2b3c4d"), "see msg:" + full);
    EXPECT_EQ(expand("xmsg:1a2b3c4d"), "xmsg:1a2b3c4d");
    EXPECT_EQ(expand("(MSG=1a2b3c)."), "(MSG=" + full + ").");
    EXPECT_EQ(expand("[what I said earlier](msg:1a2b3c4d)"), "[what I said earlier](msg:" + full + ")");
    EXPECT_EQ(expand("msg:1a2b-3c4d- and msg:ch42 and msg:1a2b3"), "msg:" + full + "- and msg:ch42 and msg:1a2b3");
    EXPECT_EQ(expand("msg:" + full), "msg:" + full);
    EXPECT_EQ(expand("no references"), "no references");
}

TEST_F(MessageLinks, APrefixOfTwoMessagesResolvesOnlyToTheAgentsOwn) {
    auto other = agent(owner_, "Bob");
    auto mine = message("abcdef12-0000-4000-8000-000000000001", agent_, "mine");
    message("abcdef12-0000-4000-8000-000000000002", other, "theirs");
    EXPECT_EQ(expand("msg:abcdef12"), "msg:" + core::to_string(mine)) << "the scoped message wins";

    message("abcdef12-0000-4000-8000-000000000003", agent_, "mine too");
    EXPECT_EQ(expand("msg:abcdef12"), "msg:abcdef12") << "two of the agent's own: ambiguous";
    auto unscoped = ok(resolve_message_in(db_, "abcdef12", std::nullopt));
    EXPECT_FALSE(unscoped) << "without a viewing agent nothing is scoped";

    // Written by the agent into another conversation also counts as its own.
    message("fedcba98-0000-4000-8000-000000000001", other, "by Bob");
    auto sent = message("fedcba98-0000-4000-8000-000000000002", other, "by Ada", Json::object(), agent_);
    EXPECT_EQ(expand("msg:fedcba98"), "msg:" + core::to_string(sent));
}

TEST_F(MessageLinks, ResolvesBothForms) {
    auto channel = scalar<Uuid>("INSERT INTO channels (name, kind) VALUES ('design', 'channel') RETURNING id");
    auto number = scalar<std::int64_t>(
        "INSERT INTO channel_messages (channel_id, author_kind, author_agent_id, body) "
        "VALUES ($1, 'agent', $2, 'hello   there') RETURNING id",
        channel, agent_);
    auto posted = ok(resolve_message_in(db_, "ch" + std::to_string(number), std::nullopt));
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->ref, "ch" + std::to_string(number));
    EXPECT_EQ(posted->kind, "channel");
    EXPECT_EQ(posted->channel_id, channel);
    EXPECT_EQ(posted->channel_name, "design");
    EXPECT_EQ(posted->author, "Ada");
    EXPECT_EQ(posted->author_emoji, "🤖");
    EXPECT_EQ(posted->excerpt, "hello there");
    EXPECT_FALSE(ok(resolve_message_in(db_, "ch999999", std::nullopt)));

    auto id = message("0a1b2c3d-0000-4000-8000-000000000001", agent_, std::string(300, 'y'), Json::object(),
                      std::nullopt, owner_);
    auto linked = ok(resolve_message_in(db_, "0A1B-2C3D", agent_));
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->ref, core::to_string(id));
    EXPECT_EQ(linked->kind, "agent");
    EXPECT_EQ(linked->agent_id, agent_);
    EXPECT_EQ(linked->author, "Ann");
    EXPECT_EQ(linked->author_kind, "user");
    EXPECT_FALSE(linked->author_emoji);
    EXPECT_EQ(linked->excerpt, std::string(280, 'y') + "...");
    EXPECT_FALSE(linked->task_id);
    EXPECT_FALSE(ok(resolve_message_in(db_, "not a ref", agent_)));
}

TEST_F(MessageLinks, RoomOnlyMessagesResolveForAgentsOfTheRoom) {
    auto lead = agent(owner_, "Lead");
    auto quest = make_.quest(owner_, {.agent = lead});
    auto id = message("99887766-0000-4000-8000-000000000001", lead, "room talk",
                      {{"room_only", true}, {"task_id", core::to_string(quest)}}, lead);
    exec("UPDATE agent_messages SET kind = 'question' WHERE id = $1", id);

    EXPECT_FALSE(ok(resolve_message_in(db_, "99887766", agent_))) << "not part of the room";
    auto anyone = ok(resolve_message_in(db_, "99887766", std::nullopt));
    ASSERT_TRUE(anyone);
    EXPECT_EQ(anyone->task_id, quest);
    EXPECT_EQ(anyone->room_kind, "question");
    EXPECT_TRUE(ok(resolve_message_in(db_, "99887766", lead)));
}

TEST_F(MessageLinks, GuestsSeeOnlyTheirOwnThread) {
    auto guest = user("Gus");
    auto owners = message("11111111-0000-4000-8000-000000000001", agent_, "for the owner", Json::object(), agent_);
    auto guests = message("11111111-0000-4000-8000-000000000002", agent_, "for the guest",
                          {{"thread_user_id", core::to_string(guest)}}, agent_);
    auto as_guest = orgs::Viewer::in_org(guest, kOrg, orgs::OrgRole::guest, false);
    auto as_owner = orgs::Viewer::in_org(owner_, kOrg, orgs::OrgRole::owner, false);
    EXPECT_TRUE(ok(sees_message_as_in(db_, guests, as_guest)));
    EXPECT_FALSE(ok(sees_message_as_in(db_, owners, as_guest)));
    EXPECT_TRUE(ok(sees_message_as_in(db_, owners, as_owner)));
    EXPECT_FALSE(ok(sees_message_as_in(db_, guests, as_owner)));
    EXPECT_FALSE(ok(sees_message_as_in(db_, core::new_uuid(), as_owner)));
}

TEST_F(MessageLinks, RoomOnlyMessagesAreSeenThroughTheRoom) {
    auto member = user("Mia");
    auto stranger = user("Sam");
    auto lead = agent(owner_, "Lead");
    auto quest = make_.quest(owner_, {.agent = lead});
    auto id = message("22222222-0000-4000-8000-000000000001", lead, "room talk",
                      {{"room_only", true}, {"task_id", core::to_string(quest)}}, lead);
    exec("INSERT INTO quest_room_members (quest_id, member_kind, member_id, role) VALUES ($1, 'person', $2, 'guest')",
         quest, member);

    struct Case {
        orgs::Viewer viewer;
        bool sees;
    };
    using orgs::OrgRole;
    std::vector<Case> cases = {
        {orgs::Viewer::in_org(owner_, kOrg, OrgRole::guest, false), true},     // the quest and its lead are theirs
        {orgs::Viewer::in_org(member, kOrg, OrgRole::guest, false), true},     // a person member of the room
        {orgs::Viewer::in_org(stranger, kOrg, OrgRole::member, false), false},  // the lead is private
        {orgs::Viewer::in_org(stranger, kOrg, OrgRole::admin, false), true},   // admins see every room
        {orgs::Viewer::in_org(stranger, core::new_uuid(), OrgRole::owner, false), false},  // another organisation
        {orgs::Viewer::without_org(owner_, false), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ok(sees_message_as_in(db_, id, c.viewer)), c.sees) << core::to_string(c.viewer.user_id);

    exec("UPDATE agent_profiles SET visibility = 'public' WHERE id = $1", lead);
    EXPECT_TRUE(ok(sees_message_as_in(db_, id, orgs::Viewer::in_org(stranger, kOrg, orgs::OrgRole::member, false))));
    EXPECT_FALSE(ok(sees_message_as_in(db_, id, orgs::Viewer::in_org(stranger, kOrg, orgs::OrgRole::guest, false))));
}

TEST_F(MessageLinks, ReportLinksFindReadableReportsByTitleSlugOrId) {
    auto report = [&](const std::string& title, const std::string& slug, const std::string& visibility,
                      const Uuid& owner) {
        return scalar<Uuid>(
            "INSERT INTO world_reports (owner_user_id, title, slug, body, visibility, org_id) "
            "VALUES ($1, $2, $3, '', $4, $5) RETURNING id",
            owner, title, slug, visibility, kOrg);
    };
    auto other = user("Bob");
    auto notes = report("Design Notes", "design-notes", "private", owner_);
    auto by_slug = report("Something else", "roadmap", "private", owner_);
    auto hidden = report("Hidden", "hidden", "private", other);
    auto public_one = report("Open", "open", "public", other);
    auto self = report("Self", "self", "private", owner_);

    auto links = [&](const std::string& text, std::optional<Uuid> left_out = std::nullopt) {
        auto ids = ok(resolve_report_links_in(db_, text, owner_, kOrg, left_out));
        std::ranges::sort(ids);
        return ids;
    };
    auto sorted = [](std::vector<Uuid> ids) {
        std::ranges::sort(ids);
        return ids;
    };
    EXPECT_EQ(links("see [[design NOTES]] and [[Roadmap|plan]]"), sorted({notes, by_slug}));
    EXPECT_EQ(links("[[Hidden]] [[Open]]"), std::vector<Uuid>{public_one});
    auto id = core::to_string(notes);
    std::string digits;
    for (char c : id)
        if (c != '-') digits += c;
    EXPECT_EQ(links("report:" + id), std::vector<Uuid>{notes});
    EXPECT_EQ(links("report:" + digits), std::vector<Uuid>{notes});
    EXPECT_EQ(links("report:" + digits.substr(0, 10)), std::vector<Uuid>{notes});
    EXPECT_EQ(links("[[Self]] [[Design Notes]]", self), std::vector<Uuid>{notes}) << "the left-out report";
    EXPECT_TRUE(links("```\n[[Design Notes]]\n```").empty());
    EXPECT_TRUE(ok(resolve_report_links_in(db_, "[[Design Notes]]", owner_, std::nullopt, std::nullopt)).empty());
    (void)hidden;
}

}  // namespace
}  // namespace nubo::messages
