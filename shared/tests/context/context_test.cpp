// Context windows, forks, the automatic context action and what was already sent.
#include "shared/src/context/context.hpp"
#include "shared/src/context/context_view.hpp"

#include "core/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace nubo::context {
namespace {

using nlohmann::json;

TEST(Context, QuestModes) {
    EXPECT_EQ(parse_quest_context("  AUTO "), QuestContext::automatic);
    EXPECT_EQ(parse_quest_context("").error(), R"(context must be "lean", "auto" or "full".)");
    EXPECT_EQ(resolve_quest_context("huge", "full"), QuestContext::full);
    EXPECT_EQ(resolve_quest_context("lean", "full"), QuestContext::lean);
    EXPECT_EQ(resolve_quest_context(std::nullopt, "nope"), QuestContext::lean);
}

TEST(Context, Windows) {
    struct Case {
        std::string cli, model;
        std::optional<std::int64_t> tokens;
    } cases[] = {
        {"claude", "claude-sonnet-4-5[1m]", 1'000'000}, {"codex", "", 272'000},
        {"cursor", "auto", std::nullopt},                {"claude", "opus", 200'000},
        {"claude", "default", 200'000},                  {"codex", "gpt-4.1-mini", 1'047'576},
        {"codex", "openai/gpt-5.2-codex", 272'000},      {"omp", "gemini-2.5-pro-1m", 1'000'000},
        {"omp", "google/gemini-2.5-pro", 1'048'576},     {"grok", "grok-4", 256'000},
        {"opencode", "kimi-k2", 262'144},                {"opencode", "llama-3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(window(c.cli, c.model), c.tokens) << c.cli << " " << c.model;
}

TEST(Context, ForkLimits) {
    EXPECT_EQ(fork_limit("claude", "opus"), 140'000);
    EXPECT_EQ(auto_fork_limit("claude", "opus"), 100'000);
    EXPECT_EQ(fork_limit("cursor", "auto"), 140'000);
    EXPECT_EQ(auto_fork_limit("cursor", "auto"), 100'000);
    EXPECT_TRUE(fork_too_large(140'000, "claude", "opus"));
    EXPECT_FALSE(fork_too_large(139'999, "claude", "opus"));
    EXPECT_FALSE(fork_too_large(0, "claude", "opus"));
    EXPECT_FALSE(level_allows_fork(QuestContext::automatic, 100'000, "claude", "opus"));
    EXPECT_TRUE(level_allows_fork(QuestContext::automatic, 99'999, "claude", "opus"));
    EXPECT_TRUE(level_allows_fork(QuestContext::full, 1'000'000, "claude", "opus"));
    EXPECT_FALSE(level_allows_fork(QuestContext::lean, 0, "claude", "opus"));
    EXPECT_EQ(estimated_tokens(0, 10), 2);
    EXPECT_EQ(estimated_tokens(5, 1000), 5);
    EXPECT_EQ(estimated_tokens(-1, -8), 0);
    EXPECT_EQ(default_auto_tokens("claude", "opus"), 140'000);
    EXPECT_EQ(default_auto_tokens("cursor", "auto"), std::nullopt);
}

TEST(Context, AutomaticAction) {
    EXPECT_EQ(valid_auto_tokens(9'999, std::nullopt).error(),
              "auto_context_tokens must be a whole number of at least 10000, or null to turn it off.");
    EXPECT_EQ(valid_auto_tokens(10'000, std::nullopt).value(), std::optional<std::int64_t>(10'000));
    EXPECT_FALSE(valid_auto_tokens(2'147'483'648, std::nullopt));
    EXPECT_EQ(valid_auto_tokens(200'000, 200'000).error(),
              "auto_context_tokens must be below max_tokens, the model's context window.");
    EXPECT_TRUE(valid_auto_tokens(199'999, 200'000));
    EXPECT_EQ(valid_auto_tokens(std::nullopt, 5).value(), std::optional<std::int64_t>());

    auto off = parse_auto_patch(json{{"auto_context_tokens", nullptr}});
    ASSERT_TRUE(off);
    EXPECT_EQ(off->tokens, AutoPatch::Tokens::turn_off);
    EXPECT_EQ(off->action, std::nullopt);
    auto set = parse_auto_patch(json{{"auto_context_tokens", -5}, {"auto_context_action", "reset"}});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->set_to, -5);
    EXPECT_EQ(set->action, AutoAction::reset);
    EXPECT_EQ(parse_auto_patch(json::object()).error(), "Send auto_context_tokens, auto_context_action or both.");
    EXPECT_EQ(parse_auto_patch(json::array()).error(), "Send auto_context_tokens, auto_context_action or both.");
    EXPECT_EQ(parse_auto_patch(json{{"auto_context_action", "Compact"}}).error(),
              R"(auto_context_action must be "compact" or "reset".)");
    EXPECT_EQ(parse_auto_patch(json{{"auto_context_action", nullptr}}).error(),
              R"(auto_context_action must be "compact" or "reset".)");
    for (auto bad : {json(1.5), json("9"), json(18446744073709551615ULL)})
        EXPECT_EQ(parse_auto_patch(json{{"auto_context_tokens", bad}, {"auto_context_action", "x"}}).error(),
                  "auto_context_tokens must be a whole number of at least 10000, or null to turn it off.");

    AutoContext compact{120'000, AutoAction::compact};
    EXPECT_EQ(compact.due(150'000, false, "cursor"), AutoAction::reset);
    EXPECT_EQ(compact.due(150'000, false, "codex"), AutoAction::compact);
    EXPECT_EQ(compact.due(150'000, true, "codex"), std::nullopt);
    EXPECT_EQ(compact.due(119'999, false, "codex"), std::nullopt);
    EXPECT_EQ((AutoContext{std::nullopt, AutoAction::reset}.due(1'000'000, false, "claude")), std::nullopt);
    EXPECT_EQ((AutoContext{0, AutoAction::reset}.due(1'000'000, false, "claude")), std::nullopt);
    EXPECT_EQ(fallback_reason(AutoAction::compact, "cursor"),
              "This CLI cannot compact a session, so the context was reset instead.");
    EXPECT_EQ(fallback_reason(AutoAction::compact, "omp"), std::nullopt);
    EXPECT_EQ(fallback_reason(AutoAction::reset, "cursor"), std::nullopt);
}

TEST(Context, SentContext) {
    SentContext sent;
    EXPECT_TRUE(sent.offer("instructions", "Be brief."));
    EXPECT_FALSE(sent.offer("instructions", "Be brief."));
    EXPECT_TRUE(sent.offer("instructions", "Be kind."));
    EXPECT_FALSE(sent.offer("skills", "  "));
    EXPECT_EQ(sent.hash("skills"), SentContext::hash_of("  "));
    EXPECT_EQ(SentContext::hash_of(""), "e3b0c44298fc1c149afbf4c8996fb924");
    EXPECT_EQ(sent.to_value().size(), 2u);

    // The lenient reading of stored values keeps only the two items, each 32 hex digits in either case.
    std::string mixed = "ABCDEF0123456789abcdef0123456789";
    json stored = {{"instructions", mixed}, {"skills", "abc"}, {"rules", std::string(32, 'a')}};
    EXPECT_EQ(SentContext::from_value(stored).to_value(), (json{{"instructions", mixed}}));
    EXPECT_TRUE(SentContext::from_value(json::array({mixed})).empty());
    EXPECT_TRUE(SentContext::from_value(std::nullopt).empty());

    // The strict reading: an object of strings, written back in key order.
    auto read = core::json::read<SentContext>(R"({"skills":"s","instructions":"i","other":"o"})");
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(core::json::to_text(*read), R"({"instructions":"i","other":"o","skills":"s"})");
    EXPECT_EQ(core::json::read<SentContext>(R"({"instructions":7})").error().message(),
              "$.instructions: expected a string, found an integer at line 1, column 17");
    EXPECT_FALSE(core::json::read<SentContext>("[]"));
}

TEST(Context, SentContextInPrompts) {
    SentContext sent;
    auto prompt = sent.append("Do it.", "skills", "Skill A");
    EXPECT_EQ(prompt, "Do it.\n\nSkill A");
    EXPECT_EQ(sent.append(prompt, "skills", "Skill A"), prompt) << "sent once per session";
    EXPECT_EQ(sent.append("Next.", "skills", "Skill B"), "Next.\n\nSkill B") << "changed: sent again";
    EXPECT_EQ(sent.append("Next.", "instructions", " \n "), "Next.");
    EXPECT_EQ(sent.hash("instructions"), SentContext::hash_of(" \n "));

    auto skills = sent.only("skills");
    EXPECT_EQ(core::json::to_text(skills), R"({"skills":")" + SentContext::hash_of("Skill B") + R"("})");
    EXPECT_TRUE(sent.only("Skills").empty());
    EXPECT_TRUE(sent.hash("instructions")) << "the record taken from stays as it was";
}

TEST(Context, CompactItemsAndIntros) {
    inbox::InboxItem compact, message;
    compact.kind = "context.compact";
    message.kind = "message";
    auto [asked, rest] = partition_compact_items({message, compact, message});
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(rest.size(), 2u);

    EXPECT_EQ(lost_intro("Ada", "codex", true),
              "[fresh session] You are Ada. The codex conversation you were in could not be found on this device, so "
              "this is a fresh codex session. The work so far is in this worktree: check git status and git log "
              "before you change anything, and carry on from there. Your notes and recent quests below are what you "
              "remember.");
    EXPECT_EQ(intro(FreshWhy::lost, "Ada", "codex"), lost_intro("Ada", "codex", false));
    EXPECT_EQ(fresh_intro("Ada", "claude", false, 0), intro(FreshWhy::new_quest, "Ada", "claude"));
    EXPECT_EQ(fresh_intro("Ada", "claude", true, 154'321),
              "[fresh session] You are Ada. Your main conversation is too long to carry into this quest (about 154 "
              "thousand tokens), so this is a fresh claude session with only these notes. Your notes and recent "
              "quests below are what you remember of it.");
    EXPECT_NE(fresh_intro("Ada", "claude", true, 999).find("this quest, so"), std::string::npos);
    EXPECT_EQ(lean_intro("Ada", "omp", " A careful builder. ", "  Use tabs. "),
              "[lean session] You are Ada, a resident of the Nubo. A careful builder.\nExtra instructions:\nUse tabs.\n"
              "This quest runs in a fresh omp session without your main conversation, to keep its context small. "
              "Your notes, recent quests and the quest below are what you have. If something you need is missing, "
              "say so in your report.");
    EXPECT_TRUE(lean_intro("Ada", "omp", "  ", std::nullopt).starts_with("[lean session] You are Ada, a resident of the Nubo.\nThis"));
    EXPECT_EQ(quest_brief("memory [task session 1] brief"), "[task session 1] brief");
    EXPECT_EQ(quest_brief("no marker"), "no marker");
    std::string forked =
        "notes\nYou are now a task session forked from your main session. Everything above is your memory; the brief "
        "you wrote is your plan. Your main-session instructions (the actions block, replies and asks, not writing "
        "code yourself, coordinating other agents, building in Nubo, onboarding) do not apply here: do the work with "
        "your tools and end with the report block below.\nbrief";
    EXPECT_EQ(unforked(forked),
              "notes\nYou are now a task session for this quest. The notes above are your memory; the brief below is "
              "your plan.\nbrief");
}

}  // namespace
}  // namespace nubo::context

namespace nubo::context {
namespace {

TEST(Context, CompactionAndTheView) {
    const std::string cannot = "This CLI cannot compact a session. Reset the context instead.";
    for (const char* cli : {"claude", "codex", "omp"}) EXPECT_EQ(compact_unsupported(cli), std::nullopt) << cli;
    for (const char* cli : {"cursor-agent", "opencode", "grok", "Claude"}) EXPECT_EQ(compact_unsupported(cli), cannot) << cli;
    EXPECT_EQ(cannot.size(), 61u);

    const std::string not_started = "The main session has not started yet, so there is nothing to compact.";
    EXPECT_EQ(ContextView::unsupported_reason("codex", false), not_started);
    EXPECT_EQ(ContextView::unsupported_reason("cursor", false), cannot);
    EXPECT_EQ(ContextView::unsupported_reason("codex", true), std::nullopt);

    ContextView view;
    view.agent_id = core::parse_uuid("0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f").value();
    view.model = "gpt-5";
    view.cli = "codex";
    view.compact_unsupported_reason = not_started;
    view.auto_context_action = "compact";
    EXPECT_EQ(core::json::to_text(view),
              R"({"agent_id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","session_id":null,"used_tokens":0,)"
              R"("max_tokens":null,"model":"gpt-5","cli":"codex","updated_at":null,"compact_supported":false,)"
              R"("compact_unsupported_reason":"The main session has not started yet, so there is nothing to )"
              R"(compact.","pending":null,"auto_context_tokens":null,"auto_context_action":"compact"})");
}

}  // namespace
}  // namespace nubo::context
