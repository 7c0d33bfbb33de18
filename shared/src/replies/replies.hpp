#pragma once
// Thread replies as a model is told about them.
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace nubo::replies {

// When the payload's reply_to names a thread root: two line feeds and the note that the message is
// a reply in that thread (with the thread so far when the payload carries it); else empty.
std::string reply_note(const nlohmann::json& payload);

}  // namespace nubo::replies
