#pragma once
// A person's picture, kept in the database as uploaded: which media types and sizes are taken, the
// address it is served at, and storing, removing and reading it for the people who may see it.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::avatars {

inline constexpr std::size_t kMaxBytes = 524'288;
inline constexpr std::string_view kMediaTypes[] = {"image/png", "image/gif", "image/jpeg", "image/webp"};

// The accepted media type a Content-Type value names: cut at the first ";", trimmed, ASCII
// lower-cased. None for a missing value, one with bytes other than visible ASCII, blanks and
// tabs, or a type outside kMediaTypes.
std::optional<std::string_view> media_type(std::optional<std::string_view> content_type);
// 1 to kMaxBytes bytes.
bool size_ok(std::size_t size);

struct Picture {
    std::string mime;
    std::vector<std::uint8_t> bytes;
};

// The address the picture is served at: "/api/world/people/<id>/avatar?v=<milliseconds since the
// epoch of its last change>", so that each change makes a new address; none without a picture.
std::optional<std::string> avatar_url(const Uuid& user, const std::optional<Timestamp>& avatar_at);

// When the person's picture last changed; none without a picture.
Result<std::optional<Timestamp>> avatar_at_in(core::db::Session& s, const Uuid& user);
// Stores or replaces the person's picture as given; returns its new time.
Result<Timestamp> set_avatar_in(core::db::Session& s, const Uuid& user, std::string_view mime,
                                const std::vector<std::uint8_t>& bytes);
Result<void> clear_avatar_in(core::db::Session& s, const Uuid& user);
// The picture of `person` as `viewer` may see it: their own, or that of someone who shares an
// organisation with them (any one, suspended or not, active or not). None otherwise and when
// there is no picture: the two are not told apart.
Result<std::optional<Picture>> avatar_for_in(core::db::Session& s, const Uuid& person, const Uuid& viewer);

}  // namespace nubo::avatars
