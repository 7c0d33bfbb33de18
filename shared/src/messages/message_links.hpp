#pragma once
// Resolving the references that texts make to messages ("msg:...") and reports ("[[Title]]",
// "report:...").
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::links {
struct LinkedMessage;
}
namespace nubo::orgs {
struct Viewer;
}

namespace nubo::messages {

// A linked message's excerpt keeps at most this many characters.
inline constexpr std::size_t kLinkExcerpt = 280;

// The message a reference names ("ch42" for a channel message, else a prefix of an agent
// message's id, dashes and letter case aside), as a viewing agent may see it. A prefix of two
// messages resolves only to the one in the agent's own conversation; none when nothing or more
// than one fits, or the reference is not one.
Result<std::optional<links::LinkedMessage>> resolve_message_in(core::db::Session& s, const std::string& reference,
                                                               const std::optional<Uuid>& viewing_agent);
// The messages the text links ("msg:" references, each once, at most eight), resolved for no
// particular agent, each preview once; references that resolve to nothing are skipped. Nobody's
// right to open them is checked here.
Result<std::vector<links::LinkedMessage>> linked_messages_in(core::db::Session& s, const std::string& text);
// Whether the person may see the message: room-only talk through its room, anything else through
// their thread.
Result<bool> sees_message_as_in(core::db::Session& s, const Uuid& message_id, const orgs::Viewer& viewer);
// The agent's text with every short "msg:" reference that names one message it may see written
// out as the message's whole id. Callers that must not fail keep their text on an error.
Result<std::string> expand_message_links_in(core::db::Session& s, const Uuid& agent_id, const std::string& text);

// The reports, readable by the person in the organisation, that the text links to by title (in
// any letter case, or by slug) or by "report:" and an id prefix; `left_out` is never returned.
Result<std::vector<Uuid>> resolve_report_links_in(core::db::Session& s, std::string_view text, const Uuid& person,
                                                  const std::optional<Uuid>& org_id,
                                                  const std::optional<Uuid>& left_out);

}  // namespace nubo::messages
