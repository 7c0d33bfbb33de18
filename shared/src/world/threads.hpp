#pragma once
// Reply threads and person threads of agents' conversations. A reply hangs under its root
// (reply_to, one level); triggers keep the root's reply_count and last_reply_at. Every message
// also belongs to one person's thread: its meta's thread_user_id, else its person author, else
// the agent's owner. The operations are WorldStore methods (store.hpp): reply_thread,
// agent_own_thread_root, agent_thread_root and agent_thread_transcript.
#include <cstddef>

namespace nubo::world {

// A transcript line keeps at most this many characters of its message.
inline constexpr std::size_t kTranscriptExcerpt = 400;

}  // namespace nubo::world
