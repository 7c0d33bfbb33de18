// A person's picture; paths relative to "/api". Every refusal is a bare status.
#include "api/src/routes/avatars.hpp"

#include "api/src/auth/auth.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/routes/body_limits.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "shared/src/avatars/avatars.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace nubo::routes::avatars {

namespace {

using api::ApiResult;

// Pictures change address with every change, so they may be kept for as long as browsers allow.
constexpr std::string_view kCacheControl = "private, max-age=31536000, immutable";

// PUT /world/me/avatar: the raw picture as the body. 415 for another media type, then 413 for an
// empty or too large body; 200 with {"avatar": address}.
core::Task<ApiResult<>> set_avatar(const api::AppState& state, Ext<auth::UserId> user, const Headers& headers,
                                   Bytes body) {
    auto mime = nubo::avatars::media_type(headers.get("content-type"));
    if (!mime) co_return std::unexpected(api::status(415));
    if (!nubo::avatars::size_ok(body.data.size())) co_return std::unexpected(api::status(413));
    std::string type(*mime);
    std::vector<std::uint8_t> bytes(body.data.begin(), body.data.end());
    auto stored = co_await state.store.transact(nubo::avatars::set_avatar_in, user->id, type, bytes);
    if (!stored) co_return std::unexpected(api::internal(stored.error()));
    core::json::ObjectWriter answer;
    answer.string("avatar", *nubo::avatars::avatar_url(user->id, *stored));
    co_return Response::json_text(answer.finish());
}

// DELETE /world/me/avatar: 204 whether or not there was a picture.
core::Task<ApiResult<>> clear_avatar(const api::AppState& state, Ext<auth::UserId> user) {
    auto cleared = co_await state.store.transact(nubo::avatars::clear_avatar_in, user->id);
    if (!cleared) co_return std::unexpected(api::internal(cleared.error()));
    co_return Response(204);
}

// GET /world/people/{id}/avatar: the picture as stored. 404 alike for no picture and for a person
// the caller shares no organisation with.
core::Task<ApiResult<>> get_avatar(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id) {
    auto picture = co_await state.store.transact(nubo::avatars::avatar_for_in, *id, user->id);
    if (!picture) co_return std::unexpected(api::internal(picture.error()));
    if (!*picture) co_return std::unexpected(api::status(404));
    const auto& p = **picture;
    co_return Response::bytes(std::string(p.bytes.begin(), p.bytes.end()), p.mime)
        .with_header("cache-control", kCacheControl)
        .with_header("x-content-type-options", "nosniff");
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    // Above the largest picture, so that a picture of the wrong type is told so rather than 413.
    r.put<set_avatar>("/world/me/avatar", state).body_limit(2 * kMiB);
    r.del<clear_avatar>("/world/me/avatar", state);
    r.get<get_avatar>("/world/people/{id}/avatar", state);
}

}  // namespace nubo::routes::avatars
