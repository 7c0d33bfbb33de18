#include "shared/src/avatars/avatar_url.hpp"

namespace nubo::avatars {

std::optional<std::string> avatar_url(const Uuid& user, const std::optional<Timestamp>& avatar_at) {
    if (!avatar_at) return std::nullopt;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(avatar_at->time_since_epoch()).count();
    return "/api/world/people/" + core::to_string(user) + "/avatar?v=" + std::to_string(ms);
}

}  // namespace nubo::avatars
