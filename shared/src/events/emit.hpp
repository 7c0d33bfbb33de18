#pragma once
// Appending events to the world's log, each with at most one inbox item that points at it.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/events/event.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::events {

// An item for an agent's inbox, queued with the event it points at.
struct InboxRequest {
    Uuid agent_id;
    std::string kind;
};

// Failures of one agent and type beyond their limit within this window are appended quiet.
inline constexpr std::int32_t kFailureWindowMinutes = 30;

// How many loud failures of this kind one agent may append within the failure window before the
// next ones are appended quiet; none when the event is not a failure that counts.
std::optional<std::int64_t> failure_limit(const NewEvent& event);

// Appends the event in the caller's transaction and returns its seq. A failure repeated too often
// (failure_limit) is stored with "quiet": true and its inbox item is dropped.
Result<std::int64_t> emit_in(core::db::Session& s, const NewEvent& event,
                             const std::optional<InboxRequest>& inbox);

}  // namespace nubo::events
