#pragma once
// Guests' messages never reach the agent's main conversation: each pending guest item becomes an
// aside of its own, run without tools, answered apart from the owner's private matters.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace nubo::world {
class WorldStore;
}

namespace nubo::guests {

struct GuestItem;

// Opens an aside for the item and queues its run: true when it did, false for an item that needs
// no answer (a subscription, or a kind other than "channel.mention" and "message"). `owner` is the
// owner's display name.
core::Task<Result<bool>> start_guest_aside(const world::WorldStore& store, Uuid agent, std::string owner,
                                           GuestItem item);

// Claims every pending guest item of the agent, hands each to start_guest_aside and closes it:
// done, done as "skipped: guest FYI", or failed with the sentence. The number handed to asides.
// Items not yet closed when a close fails stay processing.
core::Task<Result<std::int64_t>> dispatch_guest_inbox(const world::WorldStore& store, Uuid agent);

}  // namespace nubo::guests
