#pragma once
// One-time repairs of stored data that nubo-api runs at start. Each is safe to repeat: its
// conditions no longer hold for rows it has already mended.
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <cstdint>

namespace nubo::core::db {
class Session;
}

namespace nubo::world {
class WorldStore;
}

namespace nubo::repairs {

// What the key rotation found among the sealed values.
struct KeyRotation {
    std::uint64_t rotated = 0;     // re-sealed under the current key
    std::uint64_t current = 0;     // already sealed under it
    std::uint64_t unreadable = 0;  // no configured key opens them; left as they are
};

// Seals every stored value that only an earlier key opens again under the current one. Each row
// is rewritten in a transaction of its own, so that rows rewritten before a failure stay
// rewritten and a value saved meanwhile wins over the rotation.
core::Task<Result<KeyRotation>> rotate_environment_key(const world::WorldStore& store);

// Gives every webhook feed without a secret a sealed new one, a feed at a time for the same
// reason; gives how many it gave.
core::Task<Result<std::uint64_t>> ensure_feed_secrets(const world::WorldStore& store);

// Puts device runs that failed on a full disk before they did any work back in the queue to wait
// for space, with their sessions and quests, each with a quiet "run.waiting" event; gives how
// many. All of it or nothing.
Result<std::uint64_t> resume_disk_stranded_in(core::db::Session& s);

}  // namespace nubo::repairs
