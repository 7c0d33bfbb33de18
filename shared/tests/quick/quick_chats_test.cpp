// Quick chats over a real database: opening one per thread, queueing its messages, the agent's
// reply recorded once with its announcement, and memory offers.
#include "core/tests/support/failing_inserts.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/quick/quick_chats.hpp"
#include "shared/src/quick/quick_texts.hpp"
#include "shared/tests/support/must.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::quick {
namespace {

using nlohmann::json;
using conversations::AsideChoice;
using nubo::testing::must;

TEST(QuickTexts, TitlesAndMemoryLines) {
    EXPECT_EQ(title_of("  \n "), std::nullopt);
    EXPECT_EQ(title_of(std::string(60, 'a')), std::string(60, 'a'));
    EXPECT_EQ(title_of(std::string(56, 'a') + " bcdef"), std::string(56, 'a') + "...");
    EXPECT_EQ(title_of("fix\n  the   build"), "fix the build");

    struct Case {
        std::string text, line, error;
    };
    for (const auto& c : std::vector<Case>{
             {"\u2014 - * keep the *tests* green *", "keep the *tests* green *", ""},
             {"use\tpnpm \u2014 not npm", "use pnpm - not npm", ""},
             {std::string(300, 'x'), std::string(300, 'x'), ""},
             {std::string(301, 'x'), "", "keep it to one line under 300 characters"},
             {" * * ", "", "say what to remember in one short line"},
         }) {
        auto line = memory_line(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(line) << line.error().what();
            EXPECT_EQ(*line, c.line);
        } else {
            ASSERT_FALSE(line);
            EXPECT_EQ(line.error().what(), c.error);
        }
    }
}

class QuickChats : public nubo::testing::OwnedAgentTest {
protected:
    QuickChats() {
        main_ = make_.session(agent_);
        exec("UPDATE agent_sessions SET usage_baseline = '{\"input\": 7}' WHERE id = $1", main_);
    }
    Result<runs::AgentSession> open(AsideChoice choice, std::optional<Uuid> root = std::nullopt,
                                    std::string text = "what is left?") {
        NewQuick quick{.agent = agent_, .user = owner_, .name = "Bo", .first_text = std::move(text),
                       .choice = std::move(choice), .thread_root = root};
        return nubo::testing::run_task(store_.transact(open_quick_in, quick));
    }
    agents::WorldAgent ada() { return must(agents::get_agent_in(c_, agent_)).value(); }
    Uuid root_message() {
        return text<Uuid>("INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body) "
                          "VALUES ($1, 'user', $2, 'root') RETURNING id",
                          agent_, owner_);
    }
    Result<std::optional<messages::AgentMessage>> reply(const runs::AgentSession& chat, const Uuid& run,
                                                        std::string body, bool failed = false) {
        return nubo::testing::run_task(store_.transact(record_quick_reply_in, ada(), chat, run, body, failed));
    }
    std::int64_t created_events() {
        return count("SELECT COUNT(*) FROM world_events WHERE type = 'message.created' AND agent_id = $1", agent_);
    }
    Uuid main_{};
};

TEST_F(QuickChats, AThreadKeepsOneOpenChat) {
    auto root = root_message();
    auto first = must(open(AsideChoice{}, root));
    auto again = must(open(AsideChoice{"claude", "opus"}, root));
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(first.asked_by, (json{{"kind", "user"}, {"user_id", core::to_string(owner_)}, {"name", "Bo"},
                                    {"quick", true}, {"thread_root", core::to_string(root)}}));
    EXPECT_EQ(first.backend, "codex");
    EXPECT_EQ(first.usage_baseline, (json{{"input", 7}}));
    EXPECT_EQ(first.parent_session_id, main_);
    EXPECT_EQ(first.title, "what is left?");

    exec("UPDATE agent_sessions SET status = 'archived' WHERE id = $1", first.id);
    EXPECT_NE(must(open(AsideChoice{}, root)).id, first.id);
}

TEST_F(QuickChats, AnotherBackEndOrAFullMainContextSwitchesTheChat) {
    auto refused = open(AsideChoice{"claude", std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().what(), std::string("pick a model for claude"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_sessions WHERE role = 'quick'"), 0);

    auto other = must(open(AsideChoice{"claude", "opus"}, std::nullopt, "   "));
    EXPECT_EQ(other.backend, "claude");
    EXPECT_EQ(other.model, "opus");
    EXPECT_TRUE(switched_cli(other));
    EXPECT_EQ(other.usage_baseline, json::object());
    EXPECT_EQ(other.title, "Quick chat");

    exec("UPDATE agent_sessions SET context_tokens = $2 WHERE id = $1", main_, context::auto_fork_limit("codex", "m"));
    auto full = must(open(AsideChoice{"codex", std::nullopt}));
    EXPECT_TRUE(switched_cli(full));
    EXPECT_EQ(full.model, "m");
    EXPECT_EQ(full.usage_baseline, json::object());

    exec("UPDATE agent_sessions SET status = 'completed' WHERE id = $1", main_);
    auto none = open(AsideChoice{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().what(), std::string("this agent has not started yet; message them once first"));
}

TEST_F(QuickChats, QueueingReopensAChatButNotAClosedOne) {
    auto chat = must(open(AsideChoice{}));
    exec("UPDATE agent_sessions SET status = 'failed' WHERE id = $1", chat.id);
    auto run = must(nubo::testing::run_task(store_.transact(queue_quick_in, chat, std::string("and now?"))));
    EXPECT_EQ(run.kind, "quick");
    EXPECT_EQ(run.timeout_secs, 1800);
    EXPECT_EQ(text("SELECT status FROM agent_sessions WHERE id = $1", chat.id), "active");

    exec("UPDATE agent_sessions SET status = 'archived' WHERE id = $1", chat.id);
    auto closed = nubo::testing::run_task(store_.transact(queue_quick_in, chat, std::string("hello?")));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().what(), std::string("this quick chat is closed; start a new one"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_runs WHERE session_id = $1", chat.id), 1);
}

TEST_F(QuickChats, ARunsReplyIsRecordedOnceAndAnnouncedWithIt) {
    auto root = root_message();
    auto chat = must(open(AsideChoice{}, root));
    auto run = make_.run(chat.id, agent_, {.kind = "quick", .status = "completed"});
    const std::string long_reply(3000, 'x');
    // The person's own message in the run is not the run's reply.
    exec("INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, run_id) "
         "VALUES ($1, 'user', $2, 'asked', $3)",
         agent_, owner_, run);

    {
        nubo::testing::FailingInserts refuse(c_, "world_events", "NEW.type = 'message.created'");
        ASSERT_FALSE(reply(chat, run, long_reply));
        EXPECT_EQ(count("SELECT COUNT(*) FROM agent_messages WHERE run_id = $1 AND author_kind = 'agent'", run), 0);
    }
    auto stored = must(reply(chat, run, "  " + long_reply + "  ")).value();
    EXPECT_EQ(must(reply(chat, run, "second text")), std::nullopt);
    EXPECT_EQ(stored.body, long_reply);
    EXPECT_EQ(stored.reply_to, root);
    EXPECT_EQ(stored.author_agent_id, agent_);
    EXPECT_EQ(stored.meta, (json{{"quick", core::to_string(chat.id)}, {"thread_user_id", core::to_string(owner_)}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_messages WHERE run_id = $1 AND author_kind = 'agent'", run), 1);
    EXPECT_EQ(created_events(), 1);

    auto payload = text<json>("SELECT payload FROM world_events WHERE type = 'message.created' AND agent_id = $1",
                              agent_);
    EXPECT_EQ(payload["author"], "Ada");
    EXPECT_EQ(payload["quiet"], true);
    EXPECT_EQ(payload["reply_to"], core::to_string(root));
    EXPECT_EQ(payload["thread_user_id"], core::to_string(owner_));
    // Excerpts keep their first 400 and 2,000 characters and mark the cut.
    EXPECT_EQ(payload["body"], std::string(400, 'x') + "...");
    EXPECT_EQ(text("SELECT summary FROM agent_sessions WHERE id = $1", chat.id), std::string(2000, 'x') + "...");

    EXPECT_EQ(must(reply(chat, make_.run(chat.id, agent_, {.kind = "quick"}), " \n ")), std::nullopt);
    auto failed = must(reply(chat, make_.run(chat.id, agent_, {.kind = "quick"}), "it broke", true)).value();
    EXPECT_EQ(failed.meta["failed"], true);
}

TEST_F(QuickChats, MessagesAreAuthoredByWhoeverWroteThem) {
    auto chat = must(open(AsideChoice{}));
    struct Case {
        std::optional<Uuid> user;
        json meta;
        std::string kind;
    };
    for (const auto& c : std::vector<Case>{{owner_, json{{"system", true}}, "user"},
                                           {std::nullopt, json{{"system", true}}, "system"},
                                           {std::nullopt, json{{"system", "true"}}, "agent"},
                                           {std::nullopt, json(nullptr), "agent"}}) {
        auto m = quick_message(ada(), chat, c.user, "hi", std::nullopt, c.meta);
        EXPECT_EQ(m.author_kind, c.kind) << c.meta;
        EXPECT_EQ(m.author_agent_id.has_value(), c.kind == "agent");
        EXPECT_EQ(m.meta["quick"], core::to_string(chat.id));
    }
    auto posted = must(nubo::testing::run_task(store_.transact(post_quick_message_in, ada(), chat,
                                                               std::optional<Uuid>(owner_), std::string("hey"),
                                                               std::optional<Uuid>(), json{{"spoken", true}})));
    EXPECT_EQ(posted.reply_to, std::nullopt);
    EXPECT_EQ(text<json>("SELECT payload FROM world_events WHERE type = 'message.created'")["author"], "Bo");
}

TEST_F(QuickChats, OffersWaitForThePersonsAnswers) {
    auto chat = must(open(AsideChoice{}));
    auto offer = [&](const Uuid& session, std::string line) {
        return nubo::testing::run_task(store_.transact(offer_memory_in, ada(), session, line));
    };
    auto first = must(offer(chat.id, "- we deploy on Fridays"));
    EXPECT_EQ(first.body, "we deploy on Fridays");
    EXPECT_EQ(first.meta["choices"], json::array({"Remember", "Not now"}));
    EXPECT_EQ(first.meta["memory"], (json{{"line", "we deploy on Fridays"}}));
    must(offer(chat.id, "two"));
    must(offer(chat.id, "three"));
    auto fourth = offer(chat.id, "four");
    ASSERT_FALSE(fourth);
    EXPECT_EQ(fourth.error().what(), std::string("Bo has not answered your last offers yet; wait for them"));
    exec("UPDATE agent_messages SET meta = meta || '{\"memory_answered\": true}' WHERE id = $1", first.id);
    EXPECT_TRUE(offer(chat.id, "four"));
    EXPECT_EQ(created_events(), 4);

    auto too_long = offer(chat.id, std::string(301, 'x'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().what(), std::string("keep it to one line under 300 characters"));
    auto not_quick = offer(main_, "line");
    ASSERT_FALSE(not_quick);
    EXPECT_EQ(not_quick.error().what(), std::string("offer_memory works only in a quick chat or thread"));
}

TEST_F(QuickChats, OnlyASwitchedChatGetsAMemoryNote) {
    auto plain = must(open(AsideChoice{}));
    EXPECT_EQ(must(nubo::testing::run_task(store_.transact(quick_memory_note_in, plain))), std::nullopt);
    auto other = must(open(AsideChoice{"claude", "opus"}));
    make_.quest(owner_, {.title = "Ship it", .agent = agent_});
    EXPECT_EQ(must(nubo::testing::run_task(store_.transact(quick_memory_note_in, other))),
              std::string(kMemoryNoteIntro) + " Your recent quests:\n- [todo] Ship it");
}

}  // namespace
}  // namespace nubo::quick
