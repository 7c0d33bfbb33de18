#pragma once
// Chat messages of agents' conversations (agent_messages): writing one, reading it back and the
// agents' search over what they may see. The store writes and reads rows only: the caller appends
// the message's event and inbox item in the same transaction (emit_in).
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::links {
struct FoundMessage;
}

namespace nubo::messages {

// A message about to be written.
struct NewMessage {
    Uuid agent_id{};            // whose conversation holds it
    std::string author_kind{};  // "user", "agent" or "system"
    std::optional<Uuid> author_user_id{};
    std::optional<Uuid> author_agent_id{};
    std::string body{};
    std::optional<Uuid> session_id{};
    std::optional<Uuid> run_id{};
    // JSON null is stored as the empty object.
    nlohmann::json meta = nlohmann::json::object();
};

// One message as read. Fields after created_at take their defaults when the query does not
// select their column.
struct AgentMessage {
    Uuid id{};
    Uuid agent_id{};
    std::optional<Uuid> session_id;
    std::optional<Uuid> run_id;
    std::string author_kind;
    std::optional<Uuid> author_user_id;
    std::optional<Uuid> author_agent_id;
    std::string body;
    Timestamp created_at{};
    std::optional<std::string> session_role;  // the role of its session, where a query joins it
    nlohmann::json meta;
    std::optional<Timestamp> edited_at;
    std::optional<Uuid> reply_to;
    std::int32_t reply_count = 0;
    std::optional<Timestamp> last_reply_at;
    std::optional<nlohmann::json> reply_authors;  // filled by listings elsewhere
    std::optional<Timestamp> seen_at;
    std::string kind;  // empty when the query did not read it
    std::optional<Uuid> asked_by_session;
    std::optional<nlohmann::json> answered_by;
    std::optional<nlohmann::json> routes_to;
    std::optional<std::string> decision_status;

    static AgentMessage from_row(const core::db::Row& row);
    // Keys in field order; kind only when not empty, the four question fields only when present.
    std::string to_json() const;
};

// Writes one message.
Result<AgentMessage> insert_message_in(core::db::Session& s, const NewMessage& message);
// Writes one message as a reply when `reply_to` names its parent (the thread root); the parent is
// not checked here.
Result<AgentMessage> insert_reply_in(core::db::Session& s, const NewMessage& message,
                                     const std::optional<Uuid>& reply_to);
// What the agent itself said in the newest completed turn of the session: (id, body), oldest first.
Result<std::vector<std::pair<Uuid, std::string>>> last_turn_replies_in(core::db::Session& s, const Uuid& agent,
                                                                       const Uuid& session);
// The message with the role of its session; none when there is no such message.
Result<std::optional<AgentMessage>> find_message_in(core::db::Session& s, const Uuid& id);
// The agent's search for `query` (matched literally, in any letter case) over what it may see:
// its own conversation, what it wrote elsewhere, and its channels; newest first. A kind keeps
// only messages of that kind ("decision" also takes answers) and leaves channels out.
Result<std::vector<links::FoundMessage>> find_messages_of_in(core::db::Session& s, const Uuid& agent_id,
                                                             const std::string& query,
                                                             const std::optional<std::string>& kind,
                                                             std::int64_t limit);

}  // namespace nubo::messages
