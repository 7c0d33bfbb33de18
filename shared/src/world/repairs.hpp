#pragma once
// One-time repairs of stored data that nubo-api runs at start (WorldStore::rotate_environment_key,
// ensure_feed_secrets, resume_disk_stranded). Each is safe to repeat: its conditions no longer hold
// for rows it has already mended.
#include <cstdint>

namespace nubo::world {

// What the key rotation found among the sealed values.
struct KeyRotation {
    std::uint64_t rotated = 0;     // re-sealed under the current key
    std::uint64_t current = 0;     // already sealed under it
    std::uint64_t unreadable = 0;  // no configured key opens them; left as they are
};

}  // namespace nubo::world
