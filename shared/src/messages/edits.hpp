#pragma once
// A person correcting their own message in an agent's conversation: the text changes in place and
// "message.edited" says what it was before, in the same transaction. A message still waiting
// unread in the agent's inbox can be replaced whole instead, so the agent reads the new version.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/messages/messages.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::messages {

struct EditedMessage {
    AgentMessage message{};  // with its session's role
    std::string previous{};
};

// Sets the text of `author`'s own message to the agent (edited_at moves on every call) and, when
// the text changed, appends message.edited {message_id, author, author_kind, body, previous,
// edited}. None when the agent has no such message of theirs.
Result<std::optional<EditedMessage>> edit_user_message_in(core::db::Session& s, const Uuid& agent,
                                                          const Uuid& message, const Uuid& author,
                                                          const std::string& body);

// The new version of a message that waits in the agent's inbox.
struct Replacement {
    std::string body{};  // trimmed
    nlohmann::json attachments = nlohmann::json::array();
    nlohmann::json files = nlohmann::json::array();
    nlohmann::json options{};  // null when none
};

// Replaces the text, attachments, files and options of the author's message while its inbox item
// is still pending: in the item's payload (every other key of it stays, so a thread reply or a
// quest message keeps its routing; from_owner and trusted are kept, false when missing) and in
// the message's meta; then appends message.edited {message_id, author_kind, body, replaced}. None,
// and nothing changed, when no pending item or no such message of the author's is there.
Result<std::optional<AgentMessage>> replace_pending_message_in(core::db::Session& s, const Uuid& agent,
                                                               const Uuid& message, const Uuid& author,
                                                               const Replacement& replacement);

}  // namespace nubo::messages
