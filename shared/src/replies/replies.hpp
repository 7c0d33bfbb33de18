#pragma once
// Thread replies: how a model is told about them, the one thread a turn's messages answer, and
// the references agents write to name a channel thread.
#include "core/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::inbox {
struct InboxItem;
}

namespace nubo::replies {

// When the payload's reply_to names a thread root: two line feeds and the note that the message is
// a reply in that thread (with the thread so far when the payload carries it); else empty.
std::string reply_note(const nlohmann::json& payload);

// The message that every "message" item answers (its payload's reply_to, a UUID); none when there
// is no such item or two of them answer different messages or not a message. Other kinds are
// ignored.
std::optional<Uuid> reply_root(const std::vector<inbox::InboxItem>& items);

// A channel message number written as "msg:ch42", "ch42", "#42", "msg:42" or "42"; none for
// anything else, zero and negative numbers included.
std::optional<std::int64_t> channel_reply_ref(std::string_view text);

}  // namespace nubo::replies
