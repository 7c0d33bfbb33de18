// Skill files, their addresses and downloads, and the organisation's catalogue of skills.
#include "shared/src/kit/skills.hpp"

#include "shared/src/kit/builtin_skills.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/http_sink.hpp"
#include "core/tests/support/run.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::kit {
namespace {

using testing::record_test::ok;

TEST(SkillFiles, RawUrl) {
    const struct {
        std::string link, raw;
    } cases[] = {
        {"https://github.com/o/r/tree/main/skills/x/", "https://raw.githubusercontent.com/o/r/main/skills/x/SKILL.md"},
        {" https://github.com/o/r/blob/main/a.md ", "https://raw.githubusercontent.com/o/r/main/a.md"},
        {"https://github.com/o/r/blob/main/dir//", "https://raw.githubusercontent.com/o/r/main/dir/SKILL.md"},
        {"https://github.com/o/r", "https://github.com/o/r"},
        {"https://example.com/o/r/tree/main/x", "https://example.com/o/r/tree/main/x"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(raw_skill_url(c.link), c.raw) << c.link;
}

TEST(SkillFiles, FrontMatter) {
    auto only_front = parse_skill_markdown("\n---\nname: \"x\"\nnamed: no\ndescription: 'does y'\n---\n");
    EXPECT_EQ(only_front.name, "x");
    EXPECT_EQ(only_front.description, "does y");
    EXPECT_EQ(only_front.body, "");

    std::string file = "---\nname:\nname: later\ndescription: d\n---\nDo this.\n";
    auto with_body = parse_skill_markdown(file);
    EXPECT_EQ(with_body.name, "later");
    EXPECT_EQ(with_body.body, file);

    auto unclosed = parse_skill_markdown("---\nname: x\n");
    EXPECT_FALSE(unclosed.name);
    EXPECT_EQ(unclosed.body, "---\nname: x\n");
}

TEST(SkillFiles, FetchKeepsToTheLimitAndToPublicAddresses) {
    testing::HttpSink server([](const auto& req, std::size_t) {
        if (req.target() == "/big") return testing::HttpSink::answer(200, std::string(250'000, 'a'));
        return testing::HttpSink::answer(200, "---\nname: fetched\ndescription: d\n---\nbody\n");
    });
    {
        testing::ScopedEnv allow("WORLD_FEEDS_ALLOW_PRIVATE", "1");
        auto small = testing::run_task(fetch_skill(server.url("/SKILL.md")));
        ASSERT_TRUE(small) << small.error().what();
        EXPECT_EQ(small->name, "fetched");
        auto big = testing::run_task(fetch_skill(server.url("/big")));
        ASSERT_FALSE(big);
        EXPECT_EQ(big.error().message(), "the file is larger than 195 KB");
    }
    testing::ScopedEnv deny("WORLD_FEEDS_ALLOW_PRIVATE", std::nullopt);
    for (auto url : {server.url("/SKILL.md"), std::string("http://10.0.0.1/SKILL.md")}) {
        auto refused = testing::run_task(fetch_skill(url));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "the URL must be on the public internet, not a private or local address");
    }
}

TEST(SkillFiles, BuiltinsParseToTheirOwnNames) {
    for (std::string name : {"suggest-quests", "repo-team", "goal-kit"}) {
        auto text = builtin_skill(" " + name + "\n");
        ASSERT_TRUE(text) << name;
        auto parsed = parse_skill_markdown(*text);
        EXPECT_EQ(parsed.name, name);
        EXPECT_TRUE(parsed.description && !parsed.description->empty());
        EXPECT_EQ(parsed.body, *text);
    }
    EXPECT_FALSE(builtin_skill("Goal-Kit"));
    EXPECT_TRUE(builtin_skill("repo-team")->find("```json roster") != std::string_view::npos);
    EXPECT_TRUE(builtin_skill("goal-kit")->find("```json kit") != std::string_view::npos);
}

class Skills : public testing::record_test::RecordTest {
protected:
    Uuid ann_ = user("Ann");
    Uuid bob_ = user("Bob");
    Uuid org_a_ = make_.org();
    Uuid org_b_ = make_.org();

    SkillEntry upsert(const std::string& name, const Uuid& who, const Uuid& org, const std::string& scope = "agent") {
        return ok(upsert_skill_in(db_, NewSkill{name, "d", "body", std::nullopt, scope}, who, org));
    }
};

TEST_F(Skills, NamesBelongToOneOwner) {
    auto first = upsert("notes-x", ann_, org_a_);
    exec("UPDATE world_skills SET enabled = FALSE WHERE id = $1", first.id);
    auto again = upsert("notes-x", ann_, org_a_);
    EXPECT_EQ(again.id, first.id);
    EXPECT_TRUE(again.enabled);

    for (auto [who, org] : {std::pair{ann_, org_b_}, std::pair{bob_, org_a_}}) {
        auto taken = upsert_skill_in(db_, NewSkill{"notes-x", "d", "b", std::nullopt, "agent"}, who, org);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().message(), "skill name belongs to another owner");
    }
}

TEST_F(Skills, WhatAgentsGetAndPeopleSee) {
    auto agent = make_.agent({.owner = ann_, .org = org_a_, .visibility = "public"});
    auto global = upsert("everyone", bob_, org_a_, "global");
    auto notes = upsert("ada-notes", ann_, org_a_);
    auto off = upsert("off", ann_, org_a_);
    ok(attach_skill_in(db_, agent, notes.id, true));
    ok(attach_skill_in(db_, agent, off.id, true));
    ok(attach_skill_in(db_, agent, off.id, true));
    exec("UPDATE world_skills SET enabled = FALSE WHERE id = $1", off.id);
    auto elsewhere = upsert("elsewhere", ann_, org_b_);
    ok(attach_skill_in(db_, agent, elsewhere.id, true));  // across organisations: nothing

    auto names = [](const std::vector<SkillEntry>& list) {
        std::vector<std::string> out;
        for (const auto& k : list) out.push_back(k.name);
        return out;
    };
    EXPECT_EQ(names(ok(skills_for_in(db_, agent))), (std::vector<std::string>{"ada-notes", "everyone"}));
    EXPECT_EQ(global.scope, "global");
    // Bob sees the public agent's skills but not its notes; its owner sees them all.
    EXPECT_EQ(names(ok(visible_skills_in(db_, bob_, false, org_a_))), (std::vector<std::string>{"everyone", "off"}));
    EXPECT_EQ(names(ok(visible_skills_in(db_, ann_, false, org_a_))),
              (std::vector<std::string>{"ada-notes", "everyone", "off"}));
    EXPECT_TRUE(ok(visible_skills_in(db_, ann_, true, std::nullopt)).empty());

    EXPECT_FALSE(ok(delete_skill_in(db_, off.id, org_b_)));
    EXPECT_TRUE(ok(delete_skill_in(db_, off.id, org_a_)));
}

}  // namespace
}  // namespace nubo::kit
