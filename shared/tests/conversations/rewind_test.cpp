// Taking a person's conversation back to one of their messages, over a real database, and the
// memories a rewound or restarted mind starts from.
#include "shared/src/conversations/memories.hpp"
#include "shared/src/conversations/rewind.hpp"
#include "shared/tests/support/must.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::conversations {
namespace {

using nlohmann::json;
using nubo::testing::must;

TEST(RewindMemories, AStoredRewindIsReadOnlyWithTextFromAndAPoint) {
    using Stored = Rewind::Stored;
    EXPECT_EQ(Rewind::from(std::nullopt), (std::variant<Stored, Rewind>(Stored::nothing)));
    for (const auto& stored : {json(nullptr), json("x"), json{{"drop", "p"}}, json{{"from", 1}, {"at", "c"}},
                               json{{"from", "s"}, {"at", 2}}})
        EXPECT_EQ(Rewind::from(stored), (std::variant<Stored, Rewind>(Stored::unusable))) << stored;
    EXPECT_EQ(Rewind::from(json{{"from", "s"}, {"at", "c"}, {"drop", "p"}}),
              (std::variant<Stored, Rewind>(Rewind{"s", "c"})));
    EXPECT_EQ(Rewind::from(json{{"from", "s"}, {"at", 3}, {"drop", "p"}}),
              (std::variant<Stored, Rewind>(Rewind{"s", "p"})));
}

TEST(RewindMemories, AReplayKeepsTheNewestExchangesWithinItsBudget) {
    const std::string heading =
        "Your conversation was rewound to an earlier point and your mind restarted. This is the part you keep, oldest "
        "first. Anything after it never happened:\n\n";
    EXPECT_EQ(replay_memory({}), heading);
    const std::string newest(40'000, 'n'), older(40'000, 'o');
    EXPECT_EQ(replay_memory({{newest, std::nullopt}, {older, "answer"}}),
              heading + "[what you were told]\n" + newest + "\n[what you answered]\n");
    EXPECT_EQ(replay_memory({{" b ", "2"}, {"a", "1"}}),
              heading + "[what you were told]\na\n[what you answered]\n1\n\n[what you were told]\nb\n[what you "
                        "answered]\n2");
    std::string huge(70'000, 'h');
    EXPECT_NE(replay_memory({{huge, std::nullopt}}).find(huge), std::string::npos);
}

class Rewinds : public nubo::testing::OwnedAgentTest {
protected:
    Rewinds() {
        main_ = make_.session(agent_);
        exec("UPDATE agent_sessions SET cli_session_id = 'conv-1', summary = 'old summary' WHERE id = $1", main_);
    }
    // A message of the person at second `at` of a fixed minute, with its inbox item.
    Uuid message(const Uuid& author, int at, const std::string& inbox_status) {
        auto id = text<Uuid>(
            "INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, created_at) VALUES ($1, 'user', "
            "$2, 'hi', '2026-01-01T00:00:00Z'::timestamptz + make_interval(secs => $3)) RETURNING id",
            agent_, author, at);
        exec("INSERT INTO agent_inbox (agent_id, kind, payload, status, created_at) VALUES ($1, 'message', "
             "jsonb_build_object('message_id', $2::text), $3, "
             "'2026-01-01T00:00:00Z'::timestamptz + make_interval(secs => $4))",
             agent_, id, inbox_status, at);
        return id;
    }
    Uuid turn(int at, const std::string& prompt, std::optional<std::string> checkpoint = std::nullopt) {
        auto id = make_.run(main_, agent_, {.kind = "turn", .status = "completed"});
        exec("UPDATE session_runs SET prompt = $2, output = 'ok', checkpoint = $3, "
             "created_at = '2026-01-01T00:00:00Z'::timestamptz + make_interval(secs => $4) WHERE id = $1",
             id, prompt, checkpoint, at);
        return id;
    }
    RewindOutcome rewind(const Uuid& m, const Uuid& person) {
        return must(c_.transaction([&](core::db::Tx& tx) { return rewind_to_message_in(tx, agent_, m, person); }));
    }
    json stored_rewind() { return text<json>("SELECT COALESCE(rewind, 'null'::jsonb) FROM agent_sessions WHERE id = $1", main_); }
    Uuid main_{};
};

TEST_F(Rewinds, APendingMessageIsWithdrawnWithItsInboxItem) {
    auto m = message(owner_, 10, "pending");
    auto out = rewind(m, owner_);
    EXPECT_EQ(out.kind, RewindOutcome::Kind::rewound);
    EXPECT_EQ(out.deleted, std::vector<Uuid>{m});
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_inbox WHERE agent_id = $1", agent_), 0);
    EXPECT_EQ(stored_rewind(), json(nullptr));
}

TEST_F(Rewinds, OnlyThePersonsOwnMessageCanBeRewound) {
    auto other = make_.person();
    auto theirs = message(other, 10, "pending");
    EXPECT_EQ(rewind(theirs, owner_).kind, RewindOutcome::Kind::not_found);
    auto agents = text<Uuid>("INSERT INTO agent_messages (agent_id, author_kind, author_agent_id, body) "
                             "VALUES ($1, 'agent', $1, 'hello') RETURNING id",
                             agent_);
    EXPECT_EQ(rewind(agents, owner_).kind, RewindOutcome::Kind::not_found);
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_messages WHERE agent_id = $1", agent_), 2);
}

TEST_F(Rewinds, AnAnsweredMessageWindsTheBackEndBack) {
    struct Case {
        std::string backend;
        std::optional<std::string> checkpoint;
        bool earlier_turn;
        std::vector<std::string> keys;
        std::string summary;
    };
    const std::string prompt(1000, 'p');
    for (const auto& c : std::vector<Case>{
             {"omp", std::nullopt, true, {"before", "drop", "from"}, "old summary"},
             {"claude", "cp-3", true, {"at", "before", "from"}, "old summary"},
             {"claude", std::nullopt, true, {"fresh"}, "memory"},
             {"codex", std::nullopt, false, {"fresh"}, "old summary"},
         }) {
        exec("DELETE FROM session_runs WHERE session_id = $1", main_);
        exec("UPDATE agent_sessions SET backend = $2, rewind = NULL, cli_session_id = 'conv-1', "
             "summary = 'old summary' WHERE id = $1",
             main_, c.backend);
        if (c.earlier_turn) turn(1, "earlier", c.checkpoint);
        auto m = message(owner_, 10, "done");
        turn(11, prompt);

        ASSERT_EQ(rewind(m, owner_).kind, RewindOutcome::Kind::rewound) << c.backend;
        auto stored = stored_rewind();
        std::vector<std::string> keys;
        for (const auto& [key, _] : stored.items()) keys.push_back(key);
        EXPECT_EQ(keys, c.keys) << stored;
        EXPECT_EQ(stored.value("drop", std::string(400, 'p')), std::string(400, 'p'));
        EXPECT_EQ(stored.value("at", "cp-3"), "cp-3");
        auto summary = text("SELECT summary FROM agent_sessions WHERE id = $1", main_);
        if (c.summary == "memory") {
            EXPECT_TRUE(summary.starts_with("Your conversation was rewound") &&
                        summary.ends_with("earlier\n[what you answered]\nok"))
                << summary;
        } else {
            EXPECT_EQ(summary, c.summary);
        }
        EXPECT_EQ(text<bool>("SELECT cli_session_id IS NULL FROM agent_sessions WHERE id = $1", main_),
                  stored.contains("fresh"));
    }
}

}  // namespace
}  // namespace nubo::conversations
