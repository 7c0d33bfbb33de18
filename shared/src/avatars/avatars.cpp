#include "shared/src/avatars/avatars.hpp"

#include "core/db/session.hpp"
#include "shared/src/media/media.hpp"

#include <algorithm>

namespace nubo::avatars {

namespace {

constexpr std::string_view kAvatarAt = "SELECT updated_at FROM user_avatars WHERE user_id = $1";
constexpr std::string_view kSet = R"sql(
    INSERT INTO user_avatars (user_id, mime, bytes, updated_at) VALUES ($1, $2, $3, now())
    ON CONFLICT (user_id) DO UPDATE SET mime = EXCLUDED.mime, bytes = EXCLUDED.bytes, updated_at = now()
    RETURNING updated_at)sql";
constexpr std::string_view kClear = "DELETE FROM user_avatars WHERE user_id = $1";
constexpr std::string_view kRead = R"sql(
    SELECT a.mime, a.bytes FROM user_avatars a
     WHERE a.user_id = $1
       AND ($1 = $2 OR EXISTS (SELECT 1 FROM org_members theirs JOIN org_members mine ON mine.org_id = theirs.org_id
                                WHERE theirs.user_id = $1 AND mine.user_id = $2)))sql";

}  // namespace

std::optional<std::string_view> media_type(std::optional<std::string_view> content_type) {
    auto type = media::declared_type(content_type);
    auto known = std::ranges::find(kMediaTypes, type);
    if (known == std::end(kMediaTypes)) return std::nullopt;
    return *known;
}

std::optional<std::string> avatar_url(const Uuid& user, const std::optional<Timestamp>& avatar_at) {
    if (!avatar_at) return std::nullopt;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(avatar_at->time_since_epoch()).count();
    return "/api/world/people/" + core::to_string(user) + "/avatar?v=" + std::to_string(ms);
}

bool size_ok(std::size_t size) { return size >= 1 && size <= kMaxBytes; }

Result<std::optional<Timestamp>> avatar_at_in(core::db::Session& s, const Uuid& user) {
    auto row = NUBO_TRY(s.query_opt(kAvatarAt, user));
    if (!row) return std::optional<Timestamp>{};
    return row->get<Timestamp>("updated_at");
}

Result<Timestamp> set_avatar_in(core::db::Session& s, const Uuid& user, std::string_view mime,
                                const std::vector<std::uint8_t>& bytes) {
    return s.query_scalar<Timestamp>(kSet, user, mime, bytes);
}

Result<void> clear_avatar_in(core::db::Session& s, const Uuid& user) {
    NUBO_TRY(s.exec(kClear, user));
    return {};
}

Result<std::optional<Picture>> avatar_for_in(core::db::Session& s, const Uuid& person, const Uuid& viewer) {
    auto row = NUBO_TRY(s.query_opt(kRead, person, viewer));
    if (!row) return std::optional<Picture>{};
    return Picture{row->get<std::string>("mime"), row->get<std::vector<std::uint8_t>>("bytes")};
}

}  // namespace nubo::avatars
