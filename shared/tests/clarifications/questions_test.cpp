// Settling quest questions in the store: the answer rows each outcome writes, a person's changed
// decision, the card of a pass-up, the room's decision counts, and the room's members by rule.
#include "shared/src/clarifications/questions.hpp"
#include "shared/src/quests/room_members.hpp"

#include "core/tests/support/database.hpp"
#include "shared/tests/support/factory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nubo::clarifications {
namespace {

using Json = nlohmann::json;
using quests::Outcome;
using quests::Settle;
using quests::Who;

class QuestionStoreTest : public ::testing::Test {
protected:
    QuestionStoreTest() : conn_(testing::open_conn(testing::fresh_database())), make_(conn_) {
        owner_ = make_.person({.name = "Pat"});
        lead_ = make_.agent({.owner = owner_, .name = "Lead"});
        helper_ = make_.agent({.owner = owner_, .name = "Helper"});
        quest_ = make_.quest(owner_, {.title = "Paint", .agent = lead_});
    }

    Uuid question(std::string assumption = "", bool room_chat = false) {
        Json meta = {{"task_id", core::to_string(quest_)},
                     {"room_only", true},
                     {"kind", "question"},
                     {"question", {{"assumption", assumption}, {"asker", "A helper"}, {"room_chat", room_chat}}}};
        return value<Uuid>("INSERT INTO agent_messages (agent_id, author_kind, body, kind, decision_status, meta)"
                           " VALUES ($1, 'agent', 'Which colour?', 'question', 'open', $2) RETURNING id",
                           helper_, meta);
    }
    std::optional<SettledApply> settle(const Uuid& q, const Settle& s) { return settle_question_in(conn_, q, s).value(); }
    template <class T, class... A>
    T value(std::string_view sql, const A&... args) {
        auto r = conn_.query_scalar<T>(sql, args...);
        if (!r) throw std::runtime_error(r.error().what());
        return *r;
    }
    // The newest answer row of the question: kind and body.
    std::pair<std::string, std::string> answer_of(const Uuid& q) {
        auto row = conn_.query_one("SELECT kind, body FROM agent_messages WHERE meta->>'answers_question' = $1::text"
                                   " AND kind <> 'needs_you' ORDER BY created_at DESC, id LIMIT 1",
                                   q)
                       .value();
        return {row.get<std::string>("kind"), row.get<std::string>("body")};
    }

    core::db::Conn conn_;
    testing::Factory make_;
    Uuid owner_, lead_, helper_, quest_;
};

TEST_F(QuestionStoreTest, EachOutcomeWritesItsAnswerRow) {
    struct Case {
        std::string assumption;
        bool room_chat;
        Settle settle;
        std::string kind;
        std::string body;
        std::string author_kind;
    };
    const Case cases[] = {
        {"", false, Settle::make(Outcome::answered, " blue ", Who::person(owner_, "Pat")), "decision", "blue", "user"},
        {"", true, Settle::make(Outcome::answered, "blue", Who::nubo()), "answer", "blue", "system"},
        {"red", false, Settle::make(Outcome::assumed, "Lead did not know", Who::nubo()), "assumed",
         "Went on with: red (Lead did not know).", "system"},
        {"", false, Settle::make(Outcome::assumed, "limit", Who::nubo()), "assumed",
         "Went on with a stated assumption: limit.", "system"},
        {"", false, Settle::make(Outcome::parked, "", Who::person(owner_, "Pat")), "decision", "Parked as a to-do.",
         "user"},
    };
    for (const auto& c : cases) {
        auto q = question(c.assumption, c.room_chat);
        ASSERT_TRUE(settle(q, c.settle)) << c.body;
        EXPECT_EQ(answer_of(q), std::make_pair(c.kind, c.body));
        EXPECT_EQ(value<std::string>("SELECT author_kind FROM agent_messages WHERE meta->>'answers_question' = $1::text",
                                     q),
                  c.author_kind);
        EXPECT_EQ(value<std::string>("SELECT decision_status FROM agent_messages WHERE id = $1", q),
                  std::string(quests::status_text(c.settle.outcome)));
        // Settled questions take no further outcome.
        EXPECT_FALSE(settle(q, Settle::make(Outcome::answered, "again", Who::nubo())));
    }
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM world_events WHERE type = 'room.decision' AND task_id = $1",
                                  quest_),
              5);
}

TEST_F(QuestionStoreTest, APersonChangesADecisionTwice) {
    auto q = question();
    ASSERT_TRUE(settle(q, Settle::make(Outcome::answered, "blue", Who::nubo())));
    auto first = value<Uuid>("SELECT id FROM agent_messages WHERE meta->>'answers_question' = $1::text", q);
    ASSERT_TRUE(settle(q, Settle::changing("green", Who::person(owner_, "Pat"))));
    auto second = value<Uuid>("SELECT id FROM agent_messages WHERE meta->>'changes' = $1::text", first);
    ASSERT_TRUE(settle(q, Settle::changing("red", Who::person(owner_, "Pat"))));
    EXPECT_EQ(value<std::string>("SELECT meta->>'replaced_by' FROM agent_messages WHERE id = $1", second),
              value<std::string>("SELECT id::text FROM agent_messages WHERE meta->>'changes' = $1::text", second));
    EXPECT_EQ(answer_of(q).second, "red");
    EXPECT_TRUE(value<bool>("SELECT (meta->>'changed')::bool FROM agent_messages WHERE id = $1", q));
    EXPECT_EQ(value<std::string>("SELECT meta#>>'{question,metrics,outcome}' FROM agent_messages WHERE id = $1", q),
              "changed_by_person");
    // An agent's "change" is an ordinary answer, refused once settled.
    auto by_agent = Settle::changing("x", Who{.name = "Lead", .kind = "agent", .id = lead_});
    EXPECT_FALSE(settle(q, by_agent));
}

TEST_F(QuestionStoreTest, APassUpAsksThePersonWithACard) {
    auto q = question("red");
    auto up = Settle::make(Outcome::passed_up, "green", Who{.name = "Lead", .kind = "agent", .id = lead_});
    up.why = "taste";
    ASSERT_TRUE(settle(q, up));
    EXPECT_EQ(value<std::string>("SELECT body FROM agent_messages WHERE kind = 'needs_you' AND meta->>'answers_question'"
                                 " = $1::text",
                                 q),
              "A helper asks about \"Paint\" (taste):\n\nWhich colour?\n\nHelper suggests: green\n\nUntil you answer, "
              "it goes on with: red");
    EXPECT_EQ(value<std::string>("SELECT routes_to->>'id' FROM agent_messages WHERE id = $1", q), core::to_string(owner_));
    EXPECT_FALSE(settle(q, up)) << "a second pass-up settles nothing";
    EXPECT_FALSE(value<bool>("SELECT payload ? 'answer' FROM world_events WHERE type = 'session.answered'"));

    // The person's answer closes the card with a hidden message of theirs.
    ASSERT_TRUE(settle(q, Settle::make(Outcome::answered, "blue", Who::person(owner_, "Pat"))));
    EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM agent_messages WHERE author_user_id = $1"
                                  " AND (meta->>'hidden')::bool AND meta->>'answers' IS NOT NULL",
                                  owner_),
              1);
}

TEST_F(QuestionStoreTest, DecisionCountsOfTheRoom) {
    auto by_lead = question();
    ASSERT_TRUE(settle(by_lead, Settle::make(Outcome::answered, "a", Who{.name = "Lead", .kind = "agent", .id = lead_})));
    auto by_person = question();
    auto person = Settle::make(Outcome::answered, "b", Who::person(owner_, "Pat"));
    person.usage = quests::Usage{.tokens = 30};
    ASSERT_TRUE(settle(by_person, person));
    question();
    auto summary = decision_summary_as_in(conn_, quest_, std::nullopt).value();
    EXPECT_EQ(summary, (quests::DecisionSummary{.open = 1,
                                                .answered_by_agent = 1,
                                                .answered_by_person = 1,
                                                .answered_by_lead = 1,
                                                .avg_wait_ms = summary.avg_wait_ms,
                                                .tokens = 30}));
    auto empty = make_.quest(owner_);
    EXPECT_EQ(decision_summary_as_in(conn_, empty, std::nullopt).value(), quests::DecisionSummary{});
}

TEST_F(QuestionStoreTest, MembersByRuleTakeTheQuestsSingleAttempt) {
    conn_.exec("UPDATE agent_tasks SET attempts = 1, attempt_variants = '[{\"model\": \"pinned\"}]' WHERE id = $1", quest_)
        .value();
    conn_.exec("INSERT INTO quest_room_members (quest_id, member_kind, member_id, role) VALUES ($1, 'agent', $2, 'guest')",
               quest_, lead_)
        .value();
    auto members = quests::room_members_in(conn_, quest_).value();
    ASSERT_EQ(members.size(), 2u) << "the lead stored again is listed once";
    EXPECT_EQ(members[1].role, "lead");
    EXPECT_EQ(members[1].cli, "codex");
    EXPECT_EQ(members[1].model, "pinned");
    conn_.exec("UPDATE agent_tasks SET attempts = 2 WHERE id = $1", quest_).value();
    EXPECT_EQ(quests::room_members_in(conn_, quest_).value()[1].model, "m");
}

}  // namespace
}  // namespace nubo::clarifications
