// Clarifications over a real database: recording a main-chat request and the waiting state it
// puts the agent in, the one clarification an answer is meant for, the life of continuation items
// and the settling of requests asked in the context of quests.
#include "core/db/session.hpp"
#include "core/tests/support/database.hpp"
#include "core/tests/support/failing_inserts.hpp"
#include "core/tests/support/run.hpp"
#include "shared/src/clarifications/continuation_items.hpp"
#include "shared/src/clarifications/main_requests.hpp"
#include "shared/src/clarifications/run_handover.hpp"
#include "shared/src/clarifications/settling.hpp"
#include "shared/src/world/store.hpp"
#include "shared/tests/support/must.hpp"
#include "shared/tests/support/owned_agent_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::clarifications {
namespace {

using nlohmann::json;
using nubo::testing::must;
using nubo::testing::run_task;

class ClarificationStore : public nubo::testing::OwnedAgentTest {
protected:
    Uuid message(const json& meta, const std::string& author = "agent") {
        return c_.query_scalar<Uuid>("INSERT INTO agent_messages (agent_id, author_kind, body, meta) "
                                     "VALUES ($1, $2, 'q', $3) RETURNING id",
                                     agent_, author, meta)
            .value();
    }
    // An item of the owner's (the database decides "from_owner" by the event's person).
    std::int64_t item(const std::string& kind, const json& payload, const std::string& status = "processing") {
        auto seq = must(c_.query_scalar<std::int64_t>(
            "INSERT INTO world_events (type, agent_id, actor_user_id) VALUES ($1, $2, $3) RETURNING seq", kind, agent_,
            owner_));
        return must(c_.query_scalar<std::int64_t>("INSERT INTO agent_inbox (agent_id, kind, payload, status, event_seq) "
                                                  "VALUES ($1, $2, $3, $4, $5) RETURNING id",
                                                  agent_, kind, payload, status, seq));
    }
    inbox::InboxItem read_item(std::int64_t id) {
        return inbox::InboxItem::from_row(
            must(c_.query_one("SELECT " + std::string(inbox::kInboxColumns) + " FROM agent_inbox WHERE id = $1", id)));
    }
    std::string agent_status() {
        return text("SELECT status || '/' || COALESCE(status_detail, '-') FROM agent_profiles WHERE id = $1", agent_);
    }
};

TEST_F(ClarificationStore, RecordingARequestPutsTheAgentInWaitingOnce) {
    auto context = make_.quest(owner_, {.agent = agent_});
    auto record = [&](const std::optional<Uuid>& quest) {
        MainClarification r;
        r.agent_id = agent_;
        r.agent_name = "Ada";
        r.choices = {"Yes", "No"};
        r.message.agent_id = agent_;
        r.message.author_kind = "agent";
        r.message.author_agent_id = agent_;
        r.message.body = "Ship it?";
        r.message.meta = {{"kind", "ask"}, {"clarify_request", {{"context_task_id", core::to_string(context)}}}};
        r.task_id = quest;
        return c_.transaction([&](core::db::Tx& tx) { return insert_main_clarification_in(tx, r); }).value();
    };
    auto first = record(std::nullopt);
    EXPECT_EQ(agent_status(), "waiting/Waiting for answers");
    EXPECT_EQ(text("SELECT string_agg(type || ':' || COALESCE(task_id::text, '-'), ',' ORDER BY seq) FROM world_events "
                   "WHERE payload->>'message_id' = $1::text",
                   first.id),
              "message.created:" + core::to_string(context) + ",attention.requested:" + core::to_string(context));
    EXPECT_EQ(c_.query_scalar<json>("SELECT payload FROM world_events WHERE type = 'attention.requested'").value(),
              json({{"text", "Ship it?"},
                    {"agent", "Ada"},
                    {"message_id", core::to_string(first.id)},
                    {"choices", {"Yes", "No"}},
                    {"clarification", true}}));
    auto other = make_.quest(owner_, {.agent = agent_});
    record(other);
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE type = 'agent.status'"), 1) << "already waiting";
    EXPECT_EQ(count("SELECT count(*) FROM world_events WHERE type = 'attention.requested' AND task_id = $1", other), 1);
}

TEST_F(ClarificationStore, WaitingEndsOnlyWhenNothingIsOpenAndNeverWithoutItsEvent) {
    auto other = make_.agent({.owner = owner_});
    ASSERT_TRUE(c_.exec("UPDATE agent_profiles SET status = 'waiting', status_detail = 'Waiting for answers' "
                        "WHERE id IN ($1, $2)",
                        agent_, other));
    ASSERT_TRUE(c_.exec("UPDATE agent_profiles SET status = 'thinking' WHERE id = $1", other));
    // An attention request puts an "ask" on the owner's bell.
    exec("INSERT INTO world_events (type, agent_id, payload) VALUES ('attention.requested', $1, '{\"message_id\": \"m\"}')",
         agent_);
    ASSERT_EQ(count("SELECT count(*) FROM world_notifications WHERE kind = 'ask' AND cleared_at IS NULL"), 1);
    ASSERT_TRUE(run_task(clear_clarification_waiting(store_, {agent_, other})));
    EXPECT_EQ(agent_status(), "waiting/Waiting for answers") << "the ask is still uncleared";

    ASSERT_TRUE(c_.exec("UPDATE world_notifications SET cleared_at = NOW()"));
    {
        nubo::testing::FailingInserts refuse(c_, "world_events", "NEW.type = 'agent.status'");
        EXPECT_FALSE(run_task(clear_clarification_waiting(store_, {agent_})));
        EXPECT_EQ(agent_status(), "waiting/Waiting for answers") << "no change without its event";
    }
    ASSERT_TRUE(run_task(clear_clarification_waiting(store_, {agent_, other})));
    EXPECT_EQ(agent_status(), "idle/-");
    EXPECT_EQ(text("SELECT string_agg(payload::text, ',') FROM world_events WHERE type = 'agent.status'"),
              R"({"detail": null, "status": "idle"})");
    EXPECT_EQ(text("SELECT status FROM agent_profiles WHERE id = $1", other), "thinking");
}

TEST_F(ClarificationStore, TheClarificationAnAnswerIsMeantFor) {
    auto quest = make_.quest(owner_, {.agent = agent_, .status = "in_progress"});
    auto session = make_.session(agent_, {.role = "task", .quest = quest});
    ASSERT_TRUE(c_.exec("UPDATE agent_sessions SET plan_state = 'clarifying' WHERE id = $1", session));
    auto q = core::to_string(quest);
    auto card = message({{"clarification", {{"task_id", q}, {"session_id", core::to_string(session)}}}});
    auto request = message({{"clarify_request", {{"task_id", q}}}});
    auto found = [&] {
        auto m = c_.transaction([&](core::db::Tx& tx) { return quest_clarification_with_in(tx, quest, agent_, owner_); });
        return m.value() ? std::optional<Uuid>(m.value()->id) : std::nullopt;
    };
    EXPECT_EQ(found(), card) << "a card before a newer request";

    // A pending continuation of the quest hides it, unless parked for this round of the card's session.
    auto waiting = item("task.assigned", {{"task_id", q},
                                          {"clarification_continuation", core::to_string(card)},
                                          {"clarification_waiting_for",
                                           {{"prerequisite", "clarification"}, {"session_id", core::to_string(session)}}}},
                        "pending");
    EXPECT_EQ(found(), card);
    ASSERT_TRUE(c_.exec("UPDATE agent_inbox SET payload = payload - 'clarification_waiting_for' WHERE id = $1", waiting));
    EXPECT_EQ(found(), std::nullopt);
    ASSERT_TRUE(c_.exec("UPDATE agent_inbox SET status = 'done' WHERE id = $1", waiting));

    message({{"answers", core::to_string(card)}}, "user");
    EXPECT_EQ(found(), request) << "an answered card is never returned";
    ASSERT_TRUE(c_.exec("UPDATE agent_tasks SET status = 'done' WHERE id = $1", quest));
    EXPECT_EQ(found(), std::nullopt) << "a request of a done quest that does not resume";
}

TEST_F(ClarificationStore, OpeningContinuations) {
    auto quest = make_.quest(owner_, {.agent = agent_, .status = "planning"});
    json payload = {{"task_id", core::to_string(quest)},
                    {"clarification_continuation", core::to_string(core::new_uuid())},
                    {"clarification_status", "planning"},
                    {"resume", true}};
    auto open = [&](std::int64_t id) {
        auto r = run_task(clarification_continuation_open(store_, read_item(id)));
        EXPECT_TRUE(r) << r.error().what();
        return r && *r;
    };
    auto state = [&](std::int64_t id) {
        return text("SELECT status || '/' || COALESCE(error, '-') FROM agent_inbox WHERE id = $1", id);
    };

    auto plain = item("task.assigned", {{"task_id", core::to_string(quest)}});
    EXPECT_TRUE(open(plain));
    auto fine = item("task.assigned", payload);
    EXPECT_TRUE(open(fine));
    EXPECT_EQ(state(fine), "processing/-");

    ASSERT_TRUE(c_.exec("UPDATE agent_tasks SET status = 'in_progress' WHERE id = $1", quest));
    EXPECT_FALSE(open(fine));
    EXPECT_EQ(state(fine), "done/Quest changed after the clarification answer");
    EXPECT_FALSE(open(fine)) << "opening again answers false";

    auto no_resume = payload;
    no_resume["resume"] = false;
    auto invalid = item("task.assigned", no_resume);
    EXPECT_FALSE(open(invalid));
    EXPECT_EQ(state(invalid), "done/Invalid clarification continuation");

    // Parking: a processing item waits with no time ever due, and still counts as live.
    auto parked = item("task.assigned", payload);
    auto session = core::new_uuid();
    auto pending = [&] {
        return must(c_.transaction(
            [&](core::db::Tx& tx) { return clarification_continuation_pending_with_in(tx, quest, agent_); }));
    };
    ASSERT_TRUE(c_.transaction([&](core::db::Tx& tx) {
        return park_clarification_continuation_in(tx, read_item(parked), quest, session, "plan");
    }));
    EXPECT_EQ(text("SELECT status || '/' || retry_at::text || '/' || error || '/' || "
                   "(payload->'clarification_waiting_for'->>'prerequisite') FROM agent_inbox WHERE id = $1",
                   parked),
              "pending/infinity/Waiting for the quest to continue/plan");
    EXPECT_TRUE(pending());
    ASSERT_TRUE(c_.transaction([&](core::db::Tx& tx) { return finish_clarification_continuation_in(tx, parked, std::nullopt); }));
    EXPECT_FALSE(pending());
}

TEST_F(ClarificationStore, SourcesOfMainChatClarifications) {
    auto quest = make_.quest(owner_, {.agent = agent_});
    auto valid = [&](const json& request, const std::optional<Uuid>& context) {
        return c_.transaction([&](core::db::Tx& tx) {
                     return main_clarification_source_valid_in(tx, agent_, request, context);
                 })
            .value();
    };
    EXPECT_TRUE(valid(json::object(), quest));
    EXPECT_FALSE(valid(json::object(), std::nullopt));
    auto q = core::to_string(quest);
    auto assigned = item("task.assigned", {{"task_id", q}});
    auto continuation = item("task.assigned", {{"task_id", q}, {"clarification_continuation", q}});
    auto owner_message = item("message", {{"from_owner", true}});
    EXPECT_TRUE(valid({{"source_inbox_id", assigned}}, quest));
    EXPECT_FALSE(valid({{"source_inbox_id", continuation}}, quest)) << "a continuation is never the source";
    EXPECT_TRUE(valid({{"source_inbox_id", owner_message}}, std::nullopt));
    EXPECT_FALSE(valid({{"source_inbox_id", owner_message}}, quest));

    // A channel thread: the owner's message must be the root or a direct reply to it.
    auto org = c_.query_scalar<Uuid>("SELECT org_id FROM agent_profiles WHERE id = $1", agent_).value();
    auto channel = c_.query_scalar<Uuid>("INSERT INTO channels (name, org_id) VALUES ('c', $1) RETURNING id", org).value();
    auto post = [&](std::optional<std::int64_t> reply_to) {
        return c_.query_scalar<std::int64_t>("INSERT INTO channel_messages (channel_id, author_kind, author_user_id, "
                                             "body, reply_to) VALUES ($1, 'user', $2, 'b', $3) RETURNING id",
                                             channel, owner_, reply_to)
            .value();
    };
    ASSERT_TRUE(c_.exec("INSERT INTO org_members (org_id, user_id, role) VALUES ($1, $2, 'member') ON CONFLICT DO NOTHING",
                        org, owner_));
    auto root = post(std::nullopt);
    auto reply = post(root);
    auto nested = post(reply);
    auto allowed = [&](std::int64_t message_id, std::int64_t root_id) {
        json route = {{"channel_id", core::to_string(channel)}, {"message_id", message_id}, {"root_id", root_id}};
        return c_.transaction([&](core::db::Tx& tx) { return clarification_channel_allowed_in(tx, agent_, route); })
            .value();
    };
    EXPECT_TRUE(allowed(root, root));
    EXPECT_TRUE(allowed(reply, root));
    EXPECT_FALSE(allowed(nested, root)) << "a reply to a reply";
    EXPECT_FALSE(allowed(reply, reply)) << "the root must be a root";
}

TEST_F(ClarificationStore, SettlingRequestsAskedInTheContextOfQuests) {
    auto parent = make_.quest(owner_, {.agent = agent_});
    auto part = make_.quest(owner_, {.agent = agent_});
    auto grandchild = make_.quest(owner_, {.agent = agent_});
    ASSERT_TRUE(c_.exec("UPDATE agent_tasks SET parent_task_id = $1 WHERE id = $2", parent, part));
    ASSERT_TRUE(c_.exec("UPDATE agent_tasks SET parent_task_id = $1 WHERE id = $2", part, grandchild));
    auto upper = core::to_string(grandchild);
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto deep = message({{"clarify_request", {{"context_task_id", upper}}}});
    auto garbled = message({{"clarify_request", {{"context_task_id", "not-a-uuid"}}}});
    auto own = message({{"clarify_request", {{"task_id", core::to_string(parent)}}}});
    auto answered = [&](const Uuid& card) {
        return count("SELECT count(*) FROM agent_messages WHERE meta->>'answers' = $1::text", card);
    };
    auto settle = [&](std::vector<Uuid> quests) {
        return c_.transaction([&](core::db::Tx& tx) {
                     return settle_deleted_task_clarifications_in(tx, quests, "Quest deleted");
                 })
            .value();
    };
    EXPECT_TRUE(settle({}).empty());
    EXPECT_EQ(settle({parent}), std::vector<Uuid>{agent_});
    EXPECT_EQ(answered(deep), 1);
    EXPECT_EQ(answered(garbled), 0);
    EXPECT_EQ(answered(own), 0) << "a quest's own requests are not touched here";
    EXPECT_EQ(text("SELECT payload->>'answer_card' FROM world_events WHERE type = 'message.created' AND task_id = $1",
                   grandchild),
              core::to_string(deep));
    EXPECT_TRUE(settle({parent}).empty()) << "settled once";
}

}  // namespace
}  // namespace nubo::clarifications
