#include "api/src/routes/world/visible_channel.hpp"

#include "api/src/access/roles.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "shared/src/channels/channels.hpp"

namespace nubo::routes::world {

core::Task<api::ApiResult<nubo::channels::Channel>> visible_channel(const api::AppState& state, const Uuid& user,
                                                              const Uuid& channel_id) {
    auto viewer = co_await access::viewer_for(state, user);
    if (!viewer) co_return std::unexpected(internal(viewer.error()));
    auto channel = co_await state.store.transact(channels::get_channel_in, channel_id);
    if (!channel) co_return std::unexpected(internal(channel.error()));
    if (!*channel || !viewer->org_id || (*channel)->org_id != viewer->org_id) co_return std::unexpected(api::status(404));
    if ((*channel)->kind == "channel") co_return std::move(**channel);
    auto member = co_await state.store.transact(channels::is_member_in, channel_id, std::string_view("user"), user);
    if (!member) co_return std::unexpected(internal(member.error()));
    if (!*member) co_return std::unexpected(api::status(404));
    co_return std::move(**channel);
}

}  // namespace nubo::routes::world
