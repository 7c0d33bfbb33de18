// Side conversations over a real database: the back-end and model a person picks, asides forked
// from the agent's memory or opened on another model with written notes, lean asides, and the
// model a direct thread may be given.
#include "core/tests/support/run.hpp"
#include "shared/src/conversations/asides.hpp"
#include "shared/src/conversations/direct.hpp"
#include "shared/tests/support/must.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::conversations {
namespace {

using nlohmann::json;
using nubo::testing::must;

TEST(AsideChoices, ParseTrimsAndRefusesWhatCannotReachACommandLine) {
    const std::string refused = "that model name is not valid";
    struct Case {
        std::optional<std::string> cli, model;
        std::string error;  // empty: accepted
    };
    std::string three_bytes;
    for (int i = 0; i < 30; ++i) three_bytes += "\u20AC";
    for (const auto& c : std::vector<Case>{
             {"Claude", std::nullopt, "unknown CLI Claude; use one of claude, codex, cursor, opencode, omp"},
             {" codex ", std::string(80, 'm'), ""},
             {std::nullopt, std::string(81, 'm'), refused},
             {std::nullopt, three_bytes, refused},
             {std::nullopt, "gpt\u00A05", refused},
             {std::nullopt, "gpt 5", refused},
             {std::nullopt, "-o", refused},
             {"  ", "\t", ""},
         }) {
        auto choice = AsideChoice::parse(c.cli, c.model);
        if (c.error.empty()) {
            ASSERT_TRUE(choice) << choice.error().what();
        } else {
            ASSERT_FALSE(choice) << c.error;
            EXPECT_EQ(choice.error().what(), c.error);
        }
    }
    EXPECT_EQ(must(AsideChoice::parse(" codex ", std::nullopt)), (AsideChoice{"codex", std::nullopt}));
    EXPECT_EQ(must(AsideChoice::parse("  ", "\t")), AsideChoice{});
}

TEST(AsideChoices, OnlyJsonTrueMakesAnAsideToolless) {
    EXPECT_FALSE(toolless_aside(std::nullopt));
    EXPECT_FALSE(toolless_aside(json(nullptr)));
    EXPECT_FALSE(toolless_aside(json{{"lean", "true"}}));
    EXPECT_FALSE(toolless_aside(json{{"guest", 1}}));
    EXPECT_TRUE(toolless_aside(json{{"lean", true}}));
    EXPECT_TRUE(toolless_aside(json{{"guest", true}}));
}

TEST(AsideChoices, GuestHistoryLeavesOutTheAskingMessageAndAsides) {
    auto message = [](std::string kind, std::string body, std::optional<std::string> role = std::nullopt) {
        messages::AgentMessage m;
        m.id = core::new_uuid();
        m.author_kind = std::move(kind);
        m.body = std::move(body);
        m.session_role = std::move(role);
        return m;
    };
    std::vector<messages::AgentMessage> recent{message("user", "asking"), message("user", "hello"),
                                               message("agent", "hi there"), message("user", "aside", "aside")};
    json request = {{"message_id", " " + core::to_string(recent[0].id) + " "}};
    EXPECT_EQ(guest_history_lines(recent, request, "Bo"), (std::vector<std::string>{"Bo: hello", "You: hi there"}));
    EXPECT_TRUE(guest_history_lines({recent[3]}, json(nullptr), "Bo").empty());
}

class Asides : public nubo::testing::OwnedAgentTest {
protected:
    Uuid main_session(const std::string& backend, std::optional<std::string> cli_session = std::nullopt) {
        auto id = make_.session(agent_);
        exec("UPDATE agent_sessions SET backend = $2, model = 'main-model', cli_session_id = $3, "
             "usage_baseline = '{\"input\": 5}' WHERE id = $1",
             id, backend, cli_session);
        return id;
    }
    runs::AgentSession session_of(const runs::SessionRun& run) {
        return must(runs::get_session_in(c_, run.session_id)).value();
    }
    std::int64_t sessions(const std::string& role) {
        return count("SELECT COUNT(*) FROM agent_sessions WHERE role = $1", role);
    }
};

TEST_F(Asides, LeanAsidesRunOnAFixedPairWithoutMemory) {
    struct Case {
        std::string main;
        bool room;
        std::string backend, model;
    };
    for (const auto& c : std::vector<Case>{{"codex", false, "claude", "sonnet"},
                                           {"codex", true, "claude", "sonnet"},
                                           {"claude", false, "claude", "sonnet"},
                                           {"claude", true, "claude", "main-model"},
                                           {"omp", false, "omp", "main-model"}}) {
        exec("DELETE FROM agent_sessions WHERE agent_id = $1", agent_);
        auto main = main_session(c.main);
        auto run = must(c_.transaction([&](core::db::Tx& tx) {
            return start_lean_aside_with_in(tx, agent_, "grade this", json{{"kind", "grade"}}, c.room);
        }));
        auto aside = session_of(run);
        EXPECT_EQ(aside.backend, c.backend) << c.main << c.room;
        EXPECT_EQ(aside.model, c.model) << c.main << c.room;
        EXPECT_EQ(aside.usage_baseline, json::object());
        EXPECT_EQ(aside.parent_session_id, main);
        EXPECT_EQ(aside.asked_by, (json{{"kind", "grade"}, {"lean", true}}));
        EXPECT_EQ(run.kind, "aside");
        EXPECT_EQ(run.timeout_secs, 600);
        EXPECT_EQ(run.fork_from, std::nullopt);
        EXPECT_EQ(run.prompt, "grade this");
        if (c.room) {
            EXPECT_EQ(aside.working_dir, "room-answers/" + core::to_string(aside.id));
        }
    }

    auto null_asked = must(c_.transaction(
        [&](core::db::Tx& tx) { return start_lean_aside_in(tx, agent_, "p", json(nullptr)); }));
    auto stored = session_of(null_asked).asked_by;
    EXPECT_TRUE(!stored || stored->is_null());

    exec("DELETE FROM agent_sessions WHERE agent_id = $1", agent_);
    auto none = c_.transaction([&](core::db::Tx& tx) { return start_lean_aside_in(tx, agent_, "p", json::object()); });
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().what(), std::string("your main agent has not started yet; say hello to it first"));
}

TEST_F(Asides, AnAsideForksTheMemoryOrRefusesWhenThereIsNone) {
    main_session("claude");
    auto refused = nubo::testing::run_task(
        store_.transact(start_aside_in, agent_, json{{"name", "Bo"}}, std::string("how is it going?"), AsideChoice{}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().what(), std::string(kNoMemoryYet));
    EXPECT_EQ(sessions("aside"), 0);

    exec("UPDATE agent_sessions SET cli_session_id = 'conv-1' WHERE agent_id = $1", agent_);
    json asked = {{"name", "Bo"}, {"user_id", core::to_string(owner_)}, {"spoken", true}};
    auto run = must(nubo::testing::run_task(
        store_.transact(start_aside_in, agent_, asked, std::string("how is it going?"), AsideChoice{"claude", "opus"})));
    auto aside = session_of(run);
    EXPECT_EQ(run.fork_from, aside.parent_session_id);
    EXPECT_EQ(aside.model, "opus");
    EXPECT_EQ(aside.usage_baseline, (json{{"input", 5}}));
    EXPECT_EQ(aside.asked_by->at("question"), "how is it going?");
    EXPECT_TRUE(run.prompt.starts_with("[aside] Bo pulled you aside and asks:\nhow is it going?\n\nThis is a side "
                                       "conversation forked from your memory."))
        << run.prompt;
    EXPECT_EQ(run.request, (json{{"from", "Bo"}, {"text", "how is it going?"}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_messages WHERE session_id = $1 AND author_kind = 'user' AND "
                    "author_user_id = $2 AND meta = '{\"spoken\": true}'",
                    aside.id, owner_),
              1);
}

TEST_F(Asides, AnotherModelStartsFromNotesAndNeedsAModel) {
    main_session("claude");
    exec("UPDATE agent_profiles SET persona = 'Calm.' WHERE id = $1", agent_);
    make_.quest(owner_, {.title = "Ship it", .agent = agent_, .status = "done"});
    auto no_model = nubo::testing::run_task(
        store_.transact(start_aside_in, agent_, json::object(), std::string("q"), AsideChoice{"codex", std::nullopt}));
    ASSERT_FALSE(no_model);
    EXPECT_EQ(no_model.error().what(), std::string("pick a model for codex"));
    EXPECT_EQ(sessions("aside"), 0);

    auto run = must(nubo::testing::run_task(
        store_.transact(start_aside_in, agent_, json::object(), std::string("q"), AsideChoice{"codex", "gpt-5"})));
    EXPECT_EQ(run.fork_from, std::nullopt);
    EXPECT_EQ(session_of(run).usage_baseline, json::object());
    EXPECT_TRUE(run.prompt.starts_with("You are Ada, a resident of the Nubo. Calm.\nYou do not have your usual memory "
                                       "in this conversation.\n\nYour notes from your main mind. Your recent quests:"
                                       "\n- [done] Ship it\n\n[aside] someone pulled you aside"))
        << run.prompt;
    EXPECT_NE(run.prompt.find("on another model, so you only have the notes below"), std::string::npos);
}

// The notes are read in the aside's own transaction: more asides than the pool has connections
// all finish.
TEST_F(Asides, ConcurrentAsidesOnAnotherModelDoNotExhaustThePool) {
    main_session("claude");
    auto& io = nubo::testing::test_io();
    io.restart();
    int done = 0;
    for (int i = 0; i < 6; ++i)
        core::asio::co_spawn(
            io,
            [&]() -> core::Task<void> {
                const AsideChoice choice{"codex", "gpt-5"};
                const json asked = json::object();
                const std::string question = "q";
                auto run = co_await store_.transact(start_aside_in, agent_, asked, question, choice);
                EXPECT_TRUE(run) << run.error().what();
                ++done;
            },
            core::asio::detached);
    io.run();
    EXPECT_EQ(done, 6);
    EXPECT_EQ(sessions("aside"), 6);
}

TEST_F(Asides, AForkIfAbleAsideOfACodexMainRunsOnClaudeWithAPreamble) {
    main_session("codex");
    auto run = must(c_.transaction([&](core::db::Tx& tx) {
        return start_aside_with_in(tx, agent_, std::string("Answer the card."), json(nullptr), "q",
                                   AsideChoice{"omp", "x"});
    }));
    auto aside = session_of(run);
    EXPECT_EQ(aside.backend, "claude");
    EXPECT_EQ(aside.model, "sonnet");
    EXPECT_TRUE(!aside.asked_by || aside.asked_by->is_null());
    EXPECT_EQ(run.fork_from, std::nullopt);
    EXPECT_EQ(run.prompt, "You are Ada, a resident of the Nubo. \nYou do not have your usual memory in this "
                          "conversation.\n\nAnswer the card.");
}

TEST_F(Asides, ADirectThreadRefusesAModelThatIsNotAModelName) {
    auto device = make_.device(owner_);
    NewDirect direct{.agent = agent_, .folder = core::new_uuid(), .runner = device, .folder_name = "  site  ",
                     .asked_by = json::object(), .choice = AsideChoice{std::nullopt, "--config=evil"}};
    auto refused = c_.transaction([&](core::db::Tx& tx) { return start_direct_in(tx, direct); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().what(), std::string("that model name is not valid"));
    EXPECT_EQ(sessions("direct"), 0);

    direct.choice = AsideChoice{std::nullopt, "gpt-5"};
    auto session = must(c_.transaction([&](core::db::Tx& tx) { return start_direct_in(tx, direct); }));
    EXPECT_EQ(session.backend, "codex");
    EXPECT_EQ(session.model, "gpt-5");
    EXPECT_EQ(session.title, "site");
    EXPECT_EQ(session.asked_by->at("folder").at("name"), "site");
}

}  // namespace
}  // namespace nubo::conversations
