#pragma once
// Live-only signals: world events that are shown to whoever watches at that moment and never
// stored. They travel between processes as notifications on world_signals.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::signals {

inline constexpr std::string_view kChannel = "world_signals";
// PostgreSQL refuses notification payloads of 8000 bytes; this keeps a margin.
inline constexpr std::size_t kMaxBytes = 7000;

// The signal an event under construction makes: seq 0, created now, in the given organisation.
// Only "agent.typing" and "presence.canvas" are live-only.
Result<events::WorldEvent> wire(events::NewEvent event, std::optional<Uuid> org_id);

// The signal's JSON form, refused when it is longer than kMaxBytes.
Result<std::string> encode(const events::WorldEvent& signal);

// The signal a world_signals notification carries; none for anything but a live-only event of
// seq 0 (a stored event's text, malformed text, text after the object).
std::optional<events::WorldEvent> decode(std::string_view payload);

// Sends the signal that `event` makes as a notification on kChannel; nothing is stored. It leaves
// when the caller's transaction commits.
Result<void> signal_in(core::db::Session& s, const events::NewEvent& event, const std::optional<Uuid>& org_id);

// Whether a viewer's scope must be read before the signal reaches them: it names an agent, or a
// channel or a person's thread in its payload.
bool needs_scope(const events::WorldEvent& signal);

}  // namespace nubo::signals
