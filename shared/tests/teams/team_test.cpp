// The pure rules of teams: slugs, cleaned texts, member lines and the edit body's three states.
#include "shared/src/teams/team.hpp"

#include "core/json/reader.hpp"

#include <gtest/gtest.h>

namespace nubo::teams {
namespace {

TEST(TeamTexts, Slugify) {
    struct Case {
        std::string name, slug;
    };
    const Case cases[] = {
        {"Data Team!", "data-team"},
        {"##Ops", "ops"},
        {"Équipe Été", "équipe-été"},
        {"!!!", "team"},
        {"", "team"},
        {" #Release Crew# ", "release-crew"},
        {"a__b", "a-b"},
        {"--", "team"},
        {std::string(50, 'x'), std::string(40, 'x')},
        {std::string(39, 'x') + " y", std::string(39, 'x') + "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(slugify(c.name), c.slug) << c.name;
}

TEST(TeamTexts, CleanTrimsAndCountsCharacters) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string out;
    };
    std::string accented;
    for (int i = 0; i < 60; ++i) accented += "é";
    const Case cases[] = {
        {" \u00a0 ", 60, ""},
        {"  Design  ", 3, "Des"},
        {accented + "é", 60, accented},
    };
    for (const auto& c : cases) EXPECT_EQ(clean(c.text, c.max), c.out) << c.text;
}

TEST(TeamTexts, PushUniqueKeepsOrder) {
    auto a = core::new_uuid(), b = core::new_uuid();
    std::vector<Uuid> list{a, b};
    push_unique(list, a);
    EXPECT_EQ(list, (std::vector<Uuid>{a, b}));
    auto c = core::new_uuid();
    push_unique(list, c);
    EXPECT_EQ(list, (std::vector<Uuid>{a, b, c}));
}

TEST(TeamTexts, MemberLinesAndLeadName) {
    auto lead = core::new_uuid();
    TeamMember builder{.member_kind = "agent", .member_id = lead, .name = "Builder", .slug = "builder"};
    TeamMember owner{.member_kind = "user", .member_id = core::new_uuid(), .name = "Owner"};
    EXPECT_EQ(member_line(builder, lead, LineStyle::prompt), "Builder @builder, lead");
    EXPECT_EQ(member_line(owner, lead, LineStyle::tool), "Owner (person)");
    EXPECT_EQ(member_line(builder, std::nullopt, LineStyle::tool), "Builder @builder");

    TeamContext ctx{.team = {.lead_agent_id = lead}, .members = {owner, builder}};
    EXPECT_EQ(ctx.lead_name(), "Builder");
    ctx.members.pop_back();
    EXPECT_EQ(ctx.lead_name(), std::nullopt) << "a lead that left the team has no name";
}

TEST(TeamTexts, EditKeepsTheLeadsThreeStates) {
    auto read = [](std::string text) { return core::json::read<TeamEdit>(text); };
    auto empty = read("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->lead.missing());
    EXPECT_FALSE(empty->name);
    auto cleared = read(R"({"lead": null, "name": null})");
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->lead.is_null());
    EXPECT_FALSE(cleared->name);
    auto id = core::new_uuid();
    auto set = read(R"({"lead": ")" + core::to_string(id) + R"(", "add_agent_ids": [], "other": 1})");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->lead.value(), id);
    for (auto bad : {R"({"lead": "nope"})", R"({"name": 3})", R"({"add_user_ids": null})", R"({"name": "a", "name": "b"})"})
        EXPECT_FALSE(read(bad)) << bad;
}

TEST(TeamTexts, UpdatedEventCarriesItsAudience) {
    auto team = core::new_uuid(), org = core::new_uuid(), owner = core::new_uuid();
    auto e = team_updated_event(team, org, {});
    EXPECT_EQ(e.type, "team.updated");
    EXPECT_EQ(e.payload["audience"], events::Json::array());
    EXPECT_FALSE(e.agent_id || e.actor_user_id);
    EXPECT_EQ(team_updated_event(team, org, {owner}).payload["audience"][0], core::to_string(owner));
}

}  // namespace
}  // namespace nubo::teams
