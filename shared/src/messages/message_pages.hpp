#pragma once
// Reading an agent's main conversation the way the apps show it: a page of its top-level
// messages, with the latest authors of each one's replies, and the thread under one message. The
// owner reads the owner's conversation; anyone else reads only their own (guest) thread, with
// what only the owner may see masked.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/messages/messages.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::messages {

struct PageQuery {
    std::int64_t limit = 100;
    std::optional<Timestamp> after{};   // created or edited at or after it, oldest first
    std::optional<Timestamp> before{};  // created before it, the newest of them
};

// A parent lists the authors of at most this many of its latest reply groups.
inline constexpr std::size_t kReplyAuthors = 4;

// The agent's owner reads the owner's conversation; any other reader only their own thread, and
// that masked (mask_for_guest). Nobody owns an agent without an owner.

// One page of the agent's top-level chat: its own conversation (quick chats and quest-room talk
// left out) and what it wrote in other agents' conversations, in the reader's thread only,
// oldest first. Parents with replies carry the latest authors of the replies the reader may see.
Result<std::vector<AgentMessage>> messages_page_in(core::db::Session& s, const Uuid& agent, const Uuid& reader,
                                                   const PageQuery& page);

// The thread under `root`: the root, then at most `limit` of its replies in time order, the
// newest ones and `pinned` among them. Empty when the root is not a top-level message of the
// agent in the reader's thread.
Result<std::vector<AgentMessage>> thread_messages_in(core::db::Session& s, const Uuid& agent, const Uuid& root,
                                                     const std::optional<Uuid>& pinned, const Uuid& reader,
                                                     std::int64_t limit);

// The statement of a page ($1 agent, $2 reader, $3 after, $4 before, $5 size), for its plan.
std::string page_sql(bool owner, bool ascending);

// What a reader who is not the owner may not see: shell commands and shared shell output go, and
// a clarification request reads only as true.
void mask_for_guest(std::vector<AgentMessage>& messages);

}  // namespace nubo::messages
