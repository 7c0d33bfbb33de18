// The messages store: writing and reading messages, their JSON form, and an agent's search over
// what it may see.
#include "shared/src/messages/messages.hpp"

#include "shared/src/links/links.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::messages {
namespace {

using testing::record_test::ok;
using testing::record_test::RecordTest;

using Json = nlohmann::json;

class Messages : public RecordTest {
protected:
    Uuid owner_ = user("Ann", "ann@example.com");
    Uuid agent_ = agent(owner_, "Ada");

    AgentMessage post(const Uuid& agent, const std::string& author_kind, const std::string& body,
                      Json meta = Json::object(), std::optional<Uuid> author_user = std::nullopt,
                      std::optional<Uuid> author_agent = std::nullopt) {
        NewMessage m;
        m.agent_id = agent;
        m.author_kind = author_kind;
        m.author_user_id = author_user;
        m.author_agent_id = author_agent;
        m.body = body;
        m.meta = std::move(meta);
        return ok(insert_message_in(db_, std::move(m)));
    }
    AgentMessage from_owner(const std::string& body, Json meta = Json::object()) {
        return post(agent_, "user", body, std::move(meta), owner_);
    }

    std::vector<std::string> found(const std::string& query, std::optional<std::string> kind = std::nullopt,
                                   std::int64_t limit = 50) {
        std::vector<std::string> bodies;
        for (const auto& hit : ok(find_messages_of_in(db_, agent_, query, std::move(kind), limit)))
            bodies.push_back(hit.body);
        return bodies;
    }
};

TEST_F(Messages, InsertStoresAnEmptyObjectForNullMetaAndReadsBack) {
    auto bare = post(agent_, "agent", "hello", Json(nullptr), std::nullopt, agent_);
    EXPECT_EQ(bare.meta, Json::object());
    EXPECT_EQ(scalar<Json>("SELECT meta FROM agent_messages WHERE id = $1", bare.id), Json::object());
    auto with_meta = from_owner("hi", {{"attachments", Json::array({1})}});
    EXPECT_EQ(with_meta.meta, (Json{{"attachments", Json::array({1})}}));

    auto text = bare.to_json();
    EXPECT_TRUE(text.starts_with(R"({"id":")")) << "keys in field order";
    auto json = Json::parse(text);
    EXPECT_TRUE(json["session_role"].is_null());
    EXPECT_TRUE(json["reply_authors"].is_null());
    EXPECT_EQ(json["kind"], "chat");
    EXPECT_FALSE(json.contains("decision_status"));

    auto session = make_.session(agent_);
    NewMessage in_session;
    in_session.agent_id = agent_;
    in_session.author_kind = "system";
    in_session.body = "started";
    in_session.session_id = session;
    auto started = ok(insert_message_in(db_, std::move(in_session)));
    auto read = ok(find_message_in(db_, started.id));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->session_role, "main");
    EXPECT_EQ(read->body, "started");
    EXPECT_FALSE(ok(find_message_in(db_, core::new_uuid())));

    NewMessage stray;
    stray.agent_id = agent_;
    stray.author_kind = "robot";
    stray.body = "x";
    EXPECT_FALSE(insert_message_in(db_, std::move(stray))) << "the table's check refuses the author kind";
}

TEST_F(Messages, JsonLeavesOutWhatTheQueryDidNotRead) {
    auto question = from_owner("which one?");
    exec("UPDATE agent_messages SET kind = 'question', decision_status = 'open' WHERE id = $1", question.id);
    auto row = ok(db_.query_one("SELECT * FROM agent_messages WHERE id = $1", question.id));
    auto json = Json::parse(AgentMessage::from_row(row).to_json());
    EXPECT_EQ(json["decision_status"], "open");
    EXPECT_EQ(json["kind"], "question");
    EXPECT_FALSE(json.contains("answered_by"));

    auto narrow = ok(db_.query_one("SELECT id, agent_id, session_id, run_id, author_kind, author_user_id, "
                                   "author_agent_id, body, created_at FROM agent_messages WHERE id = $1",
                                   question.id));
    auto partial = AgentMessage::from_row(narrow);
    EXPECT_TRUE(partial.meta.is_null());
    EXPECT_EQ(partial.reply_count, 0);
    EXPECT_FALSE(Json::parse(partial.to_json()).contains("kind"));

    auto missing = ok(db_.query_one("SELECT id, agent_id FROM agent_messages WHERE id = $1", question.id));
    EXPECT_THROW(AgentMessage::from_row(missing), core::db::DecodeError);
}

TEST_F(Messages, SearchMatchesTheQueryLiterally) {
    from_owner("we are 50% done");
    from_owner("we are 500 done");
    from_owner("a_b");
    from_owner("axb");
    from_owner(R"(path C:\temp)");
    EXPECT_EQ(found("50%"), std::vector<std::string>{"we are 50% done"});
    EXPECT_EQ(found("a_b"), std::vector<std::string>{"a_b"});
    EXPECT_EQ(found(R"(:\t)"), std::vector<std::string>{R"(path C:\temp)"});
    EXPECT_EQ(found("WE ARE").size(), 2u) << "letter case does not matter";
    EXPECT_EQ(found("   ").size(), 5u) << "blanks alone match everything";
    EXPECT_EQ(found("   ", std::nullopt, 2).size(), 2u);
}

TEST_F(Messages, SearchKeepsToWhatTheAgentMaySee) {
    auto guest = user("Gus");
    auto other = agent(user("Bob"), "Bob");
    from_owner("plan A for the owner");
    post(agent_, "user", "plan B from a guest", {{"thread_user_id", core::to_string(guest)}}, guest);
    post(agent_, "agent", "plan C for the guest", {{"thread_user_id", core::to_string(guest)}}, std::nullopt, agent_);
    post(other, "agent", "plan D sent to Bob", Json::object(), std::nullopt, agent_);
    post(other, "user", "plan E of Bob's person", Json::object(), std::nullopt);

    auto hits = ok(find_messages_of_in(db_, agent_, "plan", std::nullopt, 10));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].body, "plan D sent to Bob");
    EXPECT_EQ(hits[0].place, "to Bob");
    EXPECT_EQ(hits[0].author, "Ada");
    EXPECT_EQ(hits[1].place, "your thread");
    EXPECT_EQ(hits[1].author, "Ann");
    EXPECT_EQ(hits[1].reference.size(), 8u);
}

TEST_F(Messages, SearchKindsAndChannels) {
    auto decision = from_owner("go with the red one");
    auto answer = from_owner("the red one, surely");
    auto chat = from_owner("red or blue?");
    exec("UPDATE agent_messages SET kind = 'decision' WHERE id = $1", decision.id);
    exec("UPDATE agent_messages SET kind = 'answer' WHERE id = $1", answer.id);

    auto general = scalar<Uuid>("INSERT INTO channels (name, kind) VALUES ('design', 'channel') RETURNING id");
    auto dm = scalar<Uuid>("INSERT INTO channels (name, kind) VALUES ('dm-1', 'dm') RETURNING id");
    auto closed = scalar<Uuid>("INSERT INTO channels (name, kind) VALUES ('secret', 'channel') RETURNING id");
    for (const auto& c : {general, dm})
        exec("INSERT INTO channel_members (channel_id, member_kind, member_id) VALUES ($1, 'agent', $2)", c, agent_);
    auto nameless = user(std::nullopt, "zed@example.com");
    auto posted = scalar<std::int64_t>(
        "INSERT INTO channel_messages (channel_id, author_kind, author_user_id, body) "
        "VALUES ($1, 'user', $2, 'red in the channel') RETURNING id",
        general, nameless);
    exec("INSERT INTO channel_messages (channel_id, author_kind, body) VALUES ($1, 'system', 'red in a dm')", dm);
    exec("INSERT INTO channel_messages (channel_id, author_kind, body) VALUES ($1, 'system', 'red hidden')", closed);

    auto decisions = found("red", "decision");
    std::ranges::sort(decisions);
    EXPECT_EQ(decisions, (std::vector<std::string>{"go with the red one", "the red one, surely"}));
    EXPECT_EQ(found("red", "chat"), std::vector<std::string>{"red or blue?"}) << "any kind filter leaves channels out";

    auto hits = ok(find_messages_of_in(db_, agent_, "in ", std::nullopt, 10));
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].place, "a direct message");
    EXPECT_EQ(hits[0].author, "system");
    EXPECT_EQ(hits[1].place, "#design");
    EXPECT_EQ(hits[1].reference, "ch" + std::to_string(posted));
    EXPECT_EQ(hits[1].author, "zed") << "a person without a name is named by their address";
    (void)chat;
}

TEST_F(Messages, RoomOnlyTalkIsFoundOnlyInRoomsTheAgentMayUse) {
    auto quest = make_.quest(owner_);
    auto other = agent(owner_, "Other");
    Json room_only = {{"room_only", true}, {"task_id", core::to_string(quest)}};
    post(other, "agent", "room secret", room_only, std::nullopt, other);
    post(other, "agent", "room secret sent by me", room_only, std::nullopt, agent_);
    EXPECT_EQ(found("room secret"), std::vector<std::string>{}) << "the agent is not part of the room";

    exec("INSERT INTO quest_room_members (quest_id, member_kind, member_id, role) VALUES ($1, 'agent', $2, 'helper')",
         quest, agent_);
    EXPECT_EQ(found("room secret"), std::vector<std::string>{"room secret sent by me"});
}

}  // namespace
}  // namespace nubo::messages
