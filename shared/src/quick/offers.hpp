#pragma once
// An agent in a quick chat offers one line for its notes; the person answers Remember or Not now,
// and only an accepted line reaches the notes.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/runs/sessions.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::agents {
struct WorldAgent;
}
namespace nubo::core::db {
class Session;
}

namespace nubo::quick {

// Offers still unanswered in one quick chat, at most.
inline constexpr std::int64_t kMostOpenOffers = 3;
inline constexpr std::size_t kMostLineChars = 300;

// The chat's thread: its asked_by "thread_root" when that is an id.
std::optional<Uuid> thread_root(const runs::AgentSession& session);
// Who the chat answers: its asked_by "name", else "Your person".
std::string asker_name(const runs::AgentSession& session);
// One short line: em dashes spaced, white space collapsed, leading "*", "-" and spaces dropped.
Result<std::string> memory_line(std::string_view text);

// Posts the offer into the agent's quick chat as a card with the choices Remember and Not now,
// announced quietly to the person.
Result<messages::AgentMessage> offer_memory_in(core::db::Session& s, const agents::WorldAgent& agent,
                                               const Uuid& session, std::string_view text);

}  // namespace nubo::quick
