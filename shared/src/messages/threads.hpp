#pragma once
// Reply threads and person threads of agents' conversations. A reply hangs under its root
// (reply_to, one level); triggers keep the root's reply_count and last_reply_at. Every message
// also belongs to one person's thread: its meta's thread_user_id, else its person author, else
// the agent's owner.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::agents {
struct WorldAgent;
}
namespace nubo::inbox {
struct InboxItem;
}

namespace nubo::messages {

// A transcript line keeps at most this many characters of its message.
inline constexpr std::size_t kTranscriptExcerpt = 400;

// The guest whose thread a turn over these items answers: one person other than the owner who
// wrote every item, all of them messages with events. None otherwise.
Result<std::optional<Uuid>> reply_thread_in(core::db::Session& s, const std::vector<inbox::InboxItem>& items,
                                            const agents::WorldAgent& agent);
// The root of the thread that holds one of the agent's messages; none when the message is not
// in the agent's conversation.
Result<std::optional<Uuid>> agent_own_thread_root_in(core::db::Session& s, const Uuid& agent_id,
                                                     const Uuid& message_id);
// The same, only when the message is in the person's thread.
Result<std::optional<Uuid>> agent_thread_root_in(core::db::Session& s, const Uuid& agent_id, const Uuid& message_id,
                                                 const Uuid& person);
// The newest `limit` messages of the thread, oldest first, one line each ("Name: text").
Result<std::string> agent_thread_transcript_in(core::db::Session& s, const Uuid& agent_id, const Uuid& root,
                                               std::int64_t limit);

}  // namespace nubo::messages
