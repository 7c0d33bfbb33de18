// The standing texts of an agent: its system prompt, its person's rules and approved actions, its
// teams, and the system prompt of a quick chat.
#include "agent/src/world/prompts/persona.hpp"
#include "agent/src/world/prompts/texts.hpp"

#include "agent/tests/prompts/snapshot.hpp"
#include "core/tests/support/env.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nubo::prompts {
namespace {

using testing::ScopedEnv;

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

Profile plain() { return Profile{.name = "Pip", .cli = "codex", .model = "gpt-5"}; }

TEST(Persona, Snapshot) {
    ScopedEnv limit("WORLD_TASK_TIMEOUT_SECS", "5400");
    Profile agent{.name = "Pip",
                  .cli = "claude",
                  .model = "opus",
                  .tags = {"cartographer"},
                  .revoked_powers = {"install", "govern"},
                  .system_prompt_addendum = "Speak like a pirate.",
                  .persona = "A tidy gardener.",
                  .reviewer = nlohmann::json{{"cli", "codex"}, {"model", "gpt-5"}},
                  .is_main = true};
    testing::expect_snapshot("persona", persona(agent, "Ada"));
}

TEST(Persona, PlaceholdersFillInTheirOrder) {
    ScopedEnv limit("WORLD_TASK_TIMEOUT_SECS", "90");
    auto blank = plain();
    blank.persona = "   ";
    auto text = persona(blank, "Ada");
    EXPECT_TRUE(has(text, "Who you are:\nA capable, friendly engineer who takes ownership of their work.\n"));
    EXPECT_TRUE(has(text, "take longer than 1 minutes")) << "90 seconds are 1 minute";
    EXPECT_TRUE(text.starts_with("You are Pip, a resident of Nubo, a world of persistent AI agents who work for Ada."));
    EXPECT_FALSE(has(text, "{owner}"));
    EXPECT_FALSE(has(text, "{features}"));
    EXPECT_TRUE(has(text, "What Nubo can do. Use a feature when it genuinely fits Ada's work"));

    auto typed = plain();
    typed.persona = " {owner} and {name} take {default_limit} minutes ";
    EXPECT_TRUE(has(persona(typed, "Ada"), "Who you are:\n {owner} and {name} take 1 minutes \n"))
        << "owner and name are filled before the persona; the limit after it";

    EXPECT_TRUE(has(text, "Your default reviewer is your own model (codex gpt-5)."));
    auto bad_reviewer = plain();
    bad_reviewer.reviewer = nlohmann::json("fable");
    EXPECT_TRUE(has(persona(bad_reviewer, "Ada"), "Your default reviewer is your own model (codex gpt-5)."));
}

TEST(Persona, AddendumTagsAndPowers) {
    auto with_empty = plain();
    with_empty.system_prompt_addendum = "";
    EXPECT_TRUE(has(persona(with_empty, "Ada"), "Otherwise start_task.\n\nExtra instructions:\n\n"));
    EXPECT_FALSE(has(persona(plain(), "Ada"), "Extra instructions:"));

    auto capital = plain();
    capital.tags = {"Cartographer"};
    EXPECT_FALSE(has(persona(capital, "Ada"), "cartographer: you grow"));
    EXPECT_FALSE(has(persona(plain(), "Ada"), "main agent"));

    auto powerless = plain();
    powerless.revoked_powers = {"manage_agents", "assign_others", "schedules", "install", "oversee", "manage_quests",
                                "feeds", "teams", "worldbuild", "govern", "manage_powers"};
    auto text = persona(powerless, "Ada");
    std::size_t revoked = 0;
    for (auto at = text.find(": revoked, you cannot "); at != std::string::npos; at = text.find(": revoked", at + 1))
        ++revoked;
    EXPECT_EQ(revoked, 11u);
    EXPECT_FALSE(has(text, "look.species")) << "no paragraph on designing agents without manage_agents";
    EXPECT_FALSE(has(text, "${secret:KEY}")) << "no paragraph on keys without install";
    EXPECT_TRUE(has(text, "- govern: revoked, you cannot pause and resume your person's agents and set their daily "
                          "budgets and approval modes, when your person asks. If asked, say so."));
}

TEST(Persona, FixedLengths) {
    EXPECT_EQ(core::text::count_code_points(texts::kDefaultPersona), 63u);
    EXPECT_EQ(core::text::count_code_points(texts::kNoRepository), 542u);
    EXPECT_EQ(core::text::count_code_points(texts::kNoVerdictStored), 168u);
}

rules::WorldRule rule(std::string scope, std::string body, bool enabled = true) {
    rules::WorldRule r;
    r.scope = std::move(scope);
    r.body = std::move(body);
    r.enabled = enabled;
    return r;
}

TEST(Persona, RulesAndApprovedActions) {
    std::vector<rules::WorldRule> all = {rule("all", " Be brief "), rule("work", "Test first"),
                                         rule("talk", "No emoji", false), rule("allow", " git push "),
                                         rule("allow", "rm -rf /", false)};
    EXPECT_EQ(rules(all, "talk", "Ada"),
              "Rules from Ada. Always follow them; they override any other style guidance:\n- Be brief\n- No emoji\n\n"
              "Actions Ada approved for good. Quests may do them without asking, so never ask Ada about them again:\n"
              "- git push");
    EXPECT_EQ(rules({rule("allow", "deploy")}, "work", "Ada"),
              "Actions Ada approved for good. Do them without asking whenever the work needs them, within the limits "
              "each one names:\n- deploy");
    EXPECT_EQ(rules({rule("talk", "x")}, "work", "Ada"), "");
    auto crowded = rules({rule("allow", std::string(47990, 'a')), rule("allow", std::string(20, 'b'))}, "work", "Ada");
    EXPECT_TRUE(crowded.ends_with("\n1 more approved actions did not fit here; the rules tool lists them."));
}

TEST(Persona, Teams) {
    auto me = core::new_uuid(), lead = core::new_uuid(), person = core::new_uuid();
    teams::TeamContext lonely{.team = {.name = "Ops", .purpose = " Keep it up ", .lead_agent_id = lead},
                              .members = {{.member_kind = "agent", .member_id = me, .name = "Pip", .slug = "pip"},
                                          {.member_kind = "user", .member_id = person, .name = "Ada"}}};
    EXPECT_EQ(teams({lonely}, me, "talk"),
              "Your teams:\nYou are on team Ops (team channel (no channel)).\nPurpose: Keep it up\n"
              "Members: Pip @pip; Ada, person\n"
              "Keep team coordination in (no channel) with post_to_channel: progress, questions and handoffs, not "
              "private messages. @mention a teammate only when you are blocked or need a decision, and never mention "
              "teammates for thanks or small talk; every mention wakes them and costs money.");
    teams::TeamContext led{.team = {.name = "Core", .rules = "Review everything.", .lead_agent_id = me,
                                    .channel_name = "core"},
                           .members = {{.member_kind = "agent", .member_id = me, .name = "Pip"}}};
    auto both = teams({lonely, led}, me, "talk");
    EXPECT_TRUE(has(both, "\n\nYou are the lead of team Core (team channel #core).\nMembers: Pip, lead\nQuests given to "
                          "the team come to you."));
    EXPECT_TRUE(both.ends_with("every tick is a paid turn.\nTeam rules, follow them like your person's rules:\n"
                               "Review everything."));
    EXPECT_EQ(teams({led}, me, "work"), "Your teams:\nYou are the lead of team Core (team channel #core).\n"
                                        "Team rules, follow them like your person's rules:\nReview everything.");
    EXPECT_EQ(teams({}, me, "talk"), "");
}

TEST(Persona, QuickChat) {
    auto agent = plain();
    agent.system_prompt_addendum = "Be kind.";
    testing::expect_snapshot("quick_system", quick_system(agent, "Ada", false, "- Be brief"));
    auto thread = quick_system(plain(), "Ada", true, " ");
    EXPECT_TRUE(has(thread, "Right now Ada replied in a thread in your chat, so you are talking in that thread."));
    EXPECT_TRUE(thread.ends_with("only when Ada agrees.\n\n ")) << "the rules text is neither trimmed nor tested";
    EXPECT_TRUE(quick_system(plain(), "Ada", false, "").ends_with("only when Ada agrees."));
}

}  // namespace
}  // namespace nubo::prompts
