#include "api/src/routes/world/message_links.hpp"

#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agent_visibility.hpp"
#include "shared/src/channels/channels.hpp"
#include "shared/src/links/links.hpp"
#include "shared/src/messages/message_links.hpp"

#include <optional>

namespace nubo::routes::world {

namespace {

core::Task<api::ApiResult<bool>> can_open_agent_message(const api::AppState& state, const orgs::Viewer& viewer,
                                                        const links::LinkedMessage& link) {
    auto id = core::parse_uuid(link.ref);
    if (!id) co_return false;
    auto sees = co_await state.store.transact(messages::sees_message_as_in, *id, viewer);
    if (!sees) co_return std::unexpected(internal(sees.error()));
    if (!*sees) co_return false;
    // Room talk is open to whoever the room admits.
    if (link.task_id) co_return true;
    auto agent = co_await state.store.transact(agents::get_agent_in, *link.agent_id);
    if (!agent) co_return std::unexpected(internal(agent.error()));
    // The reach of an agent's talk outside rooms is the reach of the agent in room listings.
    co_return *agent && agents::room_listed_for(viewer, **agent);
}

core::Task<api::ApiResult<bool>> can_open_channel_message(const api::AppState& state, const orgs::Viewer& viewer,
                                                          const links::LinkedMessage& link) {
    auto channel = co_await state.store.transact(channels::get_channel_in, *link.channel_id);
    if (!channel) co_return std::unexpected(internal(channel.error()));
    if (!*channel || !viewer.org_id || (*channel)->org_id != viewer.org_id) co_return false;
    if (!link.channel_kind || *link.channel_kind == "channel") co_return viewer.role > orgs::Role::view;
    auto member = co_await state.store.transact(channels::is_member_in, *link.channel_id, std::string("user"),
                                                viewer.user_id);
    if (!member) co_return std::unexpected(internal(member.error()));
    co_return *member;
}

}  // namespace

core::Task<api::ApiResult<bool>> can_open_link(const api::AppState& state, const orgs::Viewer& viewer,
                                               const links::LinkedMessage& link) {
    if (link.agent_id) co_return co_await can_open_agent_message(state, viewer, link);
    if (link.channel_id) co_return co_await can_open_channel_message(state, viewer, link);
    co_return false;
}

core::Task<api::ApiResult<nlohmann::json>> visible_links(const api::AppState& state, const orgs::Viewer& viewer,
                                                         const std::string& text) {
    auto out = nlohmann::json::array();
    auto linked = co_await state.store.transact(messages::linked_messages_in, text);
    if (!linked) co_return std::unexpected(internal(linked.error()));
    for (const auto& link : *linked) {
        auto open = co_await can_open_link(state, viewer, link);
        if (!open) co_return std::unexpected(std::move(open.error()));
        if (*open) out.push_back(nlohmann::json::parse(link.to_json()));
    }
    co_return out;
}

core::Task<api::ApiResult<>> resolve_message_link(const api::AppState& state, Ext<orgs::Viewer> viewer,
                                                  Path<std::string> reference) {
    const std::optional<Uuid> no_agent;
    auto found = co_await state.store.transact(messages::resolve_message_in, *reference, no_agent);
    if (!found) co_return std::unexpected(internal(found.error()));
    if (!*found) co_return std::unexpected(api::status(404));
    auto open = co_await can_open_link(state, *viewer, **found);
    if (!open) co_return std::unexpected(std::move(open.error()));
    if (!*open) co_return std::unexpected(api::status(404));
    co_return core::http::Response::json_text((*found)->to_json(), 200);
}

}  // namespace nubo::routes::world
