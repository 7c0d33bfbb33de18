#pragma once
// A turn that resumed from a rewind point and failed: its session starts afresh from a replay of
// the turns before that point, so the next turn does not resume the broken back-end conversation.
#include "core/error.hpp"
#include "core/uuid.hpp"

namespace nubo::core::db {
class Session;
}

namespace nubo::conversations {

// Once per rewind point (the marker becomes {"fresh": true}); a session without a readable
// rewind point is left as it is.
Result<void> fall_back_to_replay_in(core::db::Session& s, const Uuid& session_id);

}  // namespace nubo::conversations
