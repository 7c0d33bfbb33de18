// Reply threads with their counters, person threads, the person a batch of work came from, and
// thread transcripts.
#include "shared/src/agents/agents.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/messages/threads.hpp"
#include "shared/tests/support/record_fixture.hpp"

#include <gtest/gtest.h>

namespace nubo::messages {
namespace {

using testing::record_test::ok;
using testing::record_test::RecordTest;

using agents::WorldAgent;
using events::NewEvent;
using inbox::InboxItem;

using Json = nlohmann::json;

class Threads : public RecordTest {
protected:
    Uuid owner_ = user("Ann");
    Uuid guest_ = user("Gus");
    Uuid agent_ = agent(owner_, "Ada");

    AgentMessage write(const std::string& author_kind, const std::string& body,
                       std::optional<Uuid> reply_to = std::nullopt, std::optional<Uuid> person = std::nullopt,
                       Json meta = Json::object()) {
        NewMessage m;
        m.agent_id = agent_;
        m.author_kind = author_kind;
        m.author_user_id = person;
        if (author_kind == "agent") m.author_agent_id = agent_;
        m.body = body;
        m.meta = std::move(meta);
        return ok(insert_reply_in(db_, std::move(m), reply_to));
    }

    struct Counters {
        std::int32_t count;
        std::optional<Timestamp> last;
    };
    Counters counters(const Uuid& id) {
        auto row = ok(db_.query_one("SELECT reply_count, last_reply_at FROM agent_messages WHERE id = $1", id));
        return {row.get<std::int32_t>("reply_count"), row.get_opt<Timestamp>("last_reply_at")};
    }

    InboxItem item_for(const std::string& kind, std::optional<Uuid> actor) {
        auto event = NewEvent::make("message.created");
        event.actor_user_id = actor;
        InboxItem item;
        item.kind = kind;
        item.event_seq = ok(emit_in(db_, std::move(event), std::nullopt));
        return item;
    }
    WorldAgent roster_entry() {
        WorldAgent a;
        a.id = agent_;
        a.owner_user_id = owner_;
        return a;
    }
    std::optional<Uuid> thread_of(std::vector<InboxItem> items) {
        return ok(reply_thread_in(db_, std::move(items), roster_entry()));
    }
};

TEST_F(Threads, RepliesKeepTheirRootsCounters) {
    auto root = write("user", "root", std::nullopt, owner_);
    auto reply = write("agent", "reply", root.id);
    auto after = counters(root.id);
    EXPECT_EQ(after.count, 1);
    EXPECT_EQ(after.last, reply.created_at);
    EXPECT_EQ(reply.reply_to, root.id);

    exec("DELETE FROM agent_messages WHERE id = $1", reply.id);
    auto gone = counters(root.id);
    EXPECT_EQ(gone.count, 0);
    EXPECT_FALSE(gone.last);

    auto again = write("agent", "again", root.id);
    exec("DELETE FROM agent_messages WHERE id = $1", root.id);
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM agent_messages WHERE id = $1", again.id), 0)
        << "deleting a root deletes its replies";
}

TEST_F(Threads, RootsAndPersonThreads) {
    auto root = write("agent", "from the agent");
    auto reply = write("user", "owner's reply", root.id, owner_);
    EXPECT_EQ(ok(agent_own_thread_root_in(db_, agent_, root.id)), root.id);
    EXPECT_EQ(ok(agent_own_thread_root_in(db_, agent_, reply.id)), root.id);
    EXPECT_FALSE(ok(agent_own_thread_root_in(db_, agent(owner_), root.id))) << "another agent's message";

    // A message the agent wrote without a thread marker is in the owner's thread.
    EXPECT_EQ(ok(agent_thread_root_in(db_, agent_, root.id, owner_)), root.id);
    EXPECT_FALSE(ok(agent_thread_root_in(db_, agent_, root.id, guest_)));
    auto guests = write("user", "guest here", std::nullopt, guest_);
    auto answer = write("agent", "hello guest", guests.id, std::nullopt, {{"thread_user_id", core::to_string(guest_)}});
    EXPECT_EQ(ok(agent_thread_root_in(db_, agent_, answer.id, guest_)), guests.id);
    EXPECT_FALSE(ok(agent_thread_root_in(db_, agent_, answer.id, owner_)));
}

TEST_F(Threads, TheGuestABatchCameFrom) {
    EXPECT_EQ(thread_of({item_for("message", guest_), item_for("message", guest_)}), guest_);
    EXPECT_FALSE(thread_of({item_for("message", owner_)}));
    EXPECT_FALSE(thread_of({item_for("message", guest_), item_for("message", owner_)}));
    EXPECT_FALSE(thread_of({item_for("message", guest_), item_for("message", std::nullopt)}));
    EXPECT_FALSE(thread_of({item_for("message", guest_), item_for("tick", guest_)}));
    EXPECT_FALSE(thread_of({}));
}

TEST_F(Threads, TranscriptsHoldTheNewestMessagesOldestFirst) {
    auto root = write("user", "one", std::nullopt, owner_);
    write("agent", "two", root.id);
    write("system", "three", root.id);
    write("user", "four", root.id, guest_);
    write("agent", std::string(500, 'x'), root.id);
    EXPECT_EQ(ok(agent_thread_transcript_in(db_, agent_, root.id, 3)),
              "system: three\nGus: four\nAda: " + std::string(400, 'x') + "...");
    EXPECT_EQ(ok(agent_thread_transcript_in(db_, agent_, root.id, 1)), "Ada: " + std::string(400, 'x') + "...");
    EXPECT_EQ(ok(agent_thread_transcript_in(db_, agent(owner_), root.id, 10)), "") << "not that agent's thread";
}

}  // namespace
}  // namespace nubo::messages
