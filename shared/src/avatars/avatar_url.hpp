#pragma once
// The address under which a person's avatar is served; its version changes with every upload.
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>

namespace nubo::avatars {

// "/api/world/people/<id>/avatar?v=<milliseconds since the epoch>"; none without an avatar.
std::optional<std::string> avatar_url(const Uuid& user, const std::optional<Timestamp>& avatar_at);

}  // namespace nubo::avatars
