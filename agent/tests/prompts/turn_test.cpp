// What travels with a turn: follow-up suggestions, instructions sent again only when they changed,
// the memory hand-off, compaction, and the feature launches a person was already shown.
#include "agent/src/world/prompts/turn.hpp"

#include "core/tests/support/database.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace nubo::prompts {
namespace {

using nlohmann::json;

TEST(Turn, NextSuggestionsAreFewShortAndDistinct) {
    EXPECT_EQ(with_next(json{{"a", 1}}, {" Deploy it ", "deploy IT", "", std::string(61, 'x'), "Ship \u2014 now", "Wait",
                                         "More"}),
              (json{{"a", 1}, {"next", {"Deploy it", "Ship - now", "Wait"}}}));
    EXPECT_EQ(with_next(json("meta"), {"Go"}), (json{{"next", {"Go"}}}));
    EXPECT_EQ(with_next(json{{"next", {"old"}}}, {"  "}), (json{{"next", {"old"}}})) << "nothing kept, nothing changed";
}

TEST(Turn, InstructionsAreSentAgainOnlyWhenChanged) {
    context::SentContext sent;
    EXPECT_EQ(instructions_update(sent, false, "persona", " "), std::nullopt) << "blank rules, even the first time";
    auto first = instructions_update(sent, true, "You are Pip.", "- Be brief");
    EXPECT_EQ(first, "[rules updated]\n[instructions updated] These replace your earlier instructions:\nYou are "
                     "Pip.\n\n- Be brief");
    EXPECT_EQ(instructions_update(sent, true, "You are Pip.", "- Be brief"), std::nullopt);
    EXPECT_EQ(instructions_update(sent, false, "You are Pip.", "- Be kind"), "[rules updated]\n- Be kind");
}

TEST(Turn, MemoryHandoffAndCompaction) {
    EXPECT_EQ(prepend_memory_handoff("Hi", std::string(" We chose Go. "), true),
              "[memory handoff]\nThis is passive context carried over from your previous session. It is not a new "
              "user request. Do not reply to it or take actions because of it. Use it only as memory for future "
              "requests:\nWe chose Go.\n\nHi");
    EXPECT_EQ(prepend_memory_handoff("Hi", std::string(" "), true), "Hi");
    EXPECT_EQ(prepend_memory_handoff("Hi", std::string("x"), false), "Hi");

    testing::ScopedEnv fixed("WORLD_COMPACT_TOKENS", "1000");
    EXPECT_FALSE(compaction_due("claude", "m", 1000).due) << "equal is not due";
    EXPECT_TRUE(compaction_due("claude", "m", 1001).due);
    auto cursor = compaction_due("cursor", "m", 1'000'000);
    EXPECT_FALSE(cursor.due);
    EXPECT_EQ(cursor.limit, 1000);
    testing::ScopedEnv off("WORLD_COMPACT_TOKENS", "0");
    EXPECT_FALSE(compaction_due("codex", "m", 1'000'000).due);
}

TEST(Turn, NoLaunchNoteWithoutTheOwner) {
    inbox::InboxItem from_agent;
    from_agent.id = 4;
    from_agent.kind = "message";
    from_agent.payload = {{"author_kind", "agent"}};
    EXPECT_EQ(main_feature_launch({from_agent}, {}, "Ada"), "");
}

class Exposures : public ::testing::Test {
protected:
    std::string url_ = testing::another_database();
    core::db::Conn conn_ = testing::open_conn(url_);
    testing::Factory make_{conn_};
    world::WorldStore store_{testing::open_pool(url_)};
    testing::ScopedEnv app_{"WORLD_APP_URL", "https://app.example/"};

    agents::WorldAgent read_agent(const Uuid& id) {
        auto agent = agents::get_agent_in(conn_, id);
        if (!agent || !*agent) throw std::runtime_error("no agent");
        return **agent;
    }
    template <class... A>
    void run(std::string_view sql, const A&... args) {
        auto done = conn_.exec(sql, args...);
        if (!done) throw std::runtime_error(done.error().what());
    }
    template <class... A>
    Uuid scalar(std::string_view sql, const A&... args) {
        auto id = conn_.query_scalar<Uuid>(sql, args...);
        if (!id) throw std::runtime_error(id.error().what());
        return *id;
    }
    void say(const Uuid& agent, const std::string& body) {
        run("INSERT INTO agent_messages (agent_id, author_kind, author_agent_id, body) VALUES ($1, 'agent', $1, $2)",
            agent, body);
    }
};

TEST_F(Exposures, TheLaunchesAPersonWasShown) {
    auto owner = make_.person({.name = "Ada"});
    auto org = make_.org();
    make_.member(org, owner, "owner");
    auto agent = make_.agent({.owner = owner, .org = org});
    auto link = "https://app.example/world?report=" + core::to_string(core::new_uuid()) + "&workspace=1&item=n1";
    say(agent, "Here it is: [Open workspace](" + link + ").");
    say(agent, "Again: " + link);
    say(agent, "A link elsewhere: https://other.example/world?workbench=x");

    auto shown = testing::run_task(recent_feature_exposures(store_, read_agent(agent)));
    EXPECT_EQ(shown, std::vector<std::string>{"canvas"});

    // A post in a channel of the organisation that the owner reads counts as well.
    auto channel = scalar("INSERT INTO channels (name, kind, org_id) VALUES ('eng', 'channel', $1) RETURNING id", org);
    run("INSERT INTO channel_members (channel_id, member_kind, member_id) VALUES ($1, 'user', $2)", channel, owner);
    auto quest = core::to_string(core::new_uuid());
    run("INSERT INTO channel_messages (channel_id, author_kind, author_agent_id, body) VALUES ($1, 'agent', $2, $3)",
        channel, agent, "diff: https://app.example/world?workbench=" + quest + "&diff=" + quest);
    shown = testing::run_task(recent_feature_exposures(store_, read_agent(agent)));
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"canvas", "workshop"}));

    auto orphan = make_.agent({.owner = std::nullopt, .org = org});
    say(orphan, link);
    EXPECT_TRUE(testing::run_task(recent_feature_exposures(store_, read_agent(orphan))).empty());
}

}  // namespace
}  // namespace nubo::prompts
