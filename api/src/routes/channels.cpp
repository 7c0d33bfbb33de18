// Channels: the list, opening and creating them, their messages and threads, members, read
// positions and direct messages; paths relative to "/api". Every refusal is a bare status.
#include "api/src/routes/channels.hpp"

#include "api/src/auth/auth.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/world/attachments.hpp"
#include "api/src/routes/world/clean_quote.hpp"
#include "api/src/routes/world/message_links.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/routes/world/requests.hpp"
#include "api/src/routes/world/visible_channel.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/channels/channels.hpp"
#include "shared/src/channels/messages.hpp"
#include "shared/src/channels/posting.hpp"
#include "shared/src/orgs/people.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace nubo::routes::channels {

namespace {

using api::ApiResult;
using nlohmann::json;
using nubo::channels::Channel;
using nubo::channels::ChannelMember;
using world::internal;
using world::visible_channel;

// A page of a channel's timeline, and the replies of one thread, hold at most this many.
constexpr std::int64_t kPageLimit = 200;
constexpr std::int64_t kThreadLimit = 500;
// No organisation reads as this one, which owns nothing.
const Uuid kNoOrg{};

// A channel with its members.
struct ChannelDetail {
    Channel channel;
    std::vector<ChannelMember> members;

    void write_json(core::json::ObjectWriter& w) const {
        channel.write_json(w);
        w.field("members", members);
    }
};

core::Task<ApiResult<>> detail(const api::AppState& state, Channel channel) {
    auto members = co_await state.store.transact(nubo::channels::channel_members_in, channel.id);
    if (!members) co_return std::unexpected(internal(members.error()));
    co_return Response::json_text(core::json::to_text(ChannelDetail{std::move(channel), std::move(*members)}));
}

// Whether the person may name the agent as a channel member: an agent of their organisation, any
// for its admins, and for its members a public one or their own.
bool may_add_agent(const orgs::Viewer& viewer, const agents::WorldAgent& agent) {
    if (!viewer.org_id || agent.org_id != viewer.org_id) return false;
    if (viewer.role == orgs::Role::admin) return true;
    return viewer.role == orgs::Role::write &&
           (agent.visibility == "public" || agent.owner_user_id == viewer.user_id);
}

// GET /world/channels: the open channels of the person's organisation and the others they are in.
core::Task<ApiResult<>> list_channels(const api::AppState& state, Ext<orgs::Viewer> viewer) {
    auto org = viewer->org_id.value_or(kNoOrg);
    auto list = co_await state.store.transact(nubo::channels::list_channels_in, viewer->user_id, org);
    if (!list) co_return std::unexpected(internal(list.error()));
    co_return Response::json_text(world::records_text(*list));
}

// GET /world/channels/{id}
core::Task<ApiResult<>> get_channel(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id) {
    auto channel = co_await visible_channel(state, user->id, *id);
    if (!channel) co_return std::unexpected(std::move(channel).error());
    co_return co_await detail(state, std::move(*channel));
}

// POST /world/channels: an open channel of the person's organisation, with the members named.
core::Task<ApiResult<>> create_channel(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Viewer> viewer,
                                       Json<world::NewChannel> body) {
    const auto& req = *body;
    for (const auto& agent_id : req.agents.value_or(std::vector<Uuid>{})) {
        auto agent = co_await state.store.transact(agents::get_agent_in, agent_id);
        if (!agent) co_return std::unexpected(internal(agent.error()));
        if (!*agent) co_return std::unexpected(api::status(400));
        if (!may_add_agent(*viewer, **agent)) co_return std::unexpected(api::status(403));
    }
    auto org = viewer->org_id.value_or(kNoOrg);
    for (const auto& person : req.users.value_or(std::vector<Uuid>{})) {
        auto member = co_await state.store.transact(orgs::is_org_member_in, org, person);
        if (!member) co_return std::unexpected(internal(member.error()));
        if (!*member) co_return std::unexpected(api::status(400));
    }
    std::optional<std::string> topic;
    if (req.topic && !core::text::is_blank(*req.topic)) topic = req.topic;

    auto created = co_await state.store.transact(nubo::channels::create_channel_in, req.name, topic, user->id,
                                                 viewer->org_id);
    if (!created) {
        // A name that normalises to nothing or is taken is the person's to change; anything else
        // is a fault, not a clash.
        const auto& e = created.error();
        if (!e.is_refusal() && e.sqlstate() != "23505") co_return std::unexpected(internal(e));
        core::log::warn(world::kLogTarget, "channel create refused", {{"error", e.what()}});
        co_return std::unexpected(api::status(409));
    }
    for (const auto& agent_id : req.agents.value_or(std::vector<Uuid>{})) {
        auto added = co_await state.store.transact(nubo::channels::add_member_in, created->id, std::string_view("agent"),
                                                   agent_id);
        if (!added) co_return std::unexpected(internal(added.error()));
    }
    for (const auto& person : req.users.value_or(std::vector<Uuid>{})) {
        auto added = co_await state.store.transact(nubo::channels::add_member_in, created->id, std::string_view("user"),
                                                   person);
        if (!added) co_return std::unexpected(internal(added.error()));
    }
    co_return co_await detail(state, std::move(*created));
}

// GET /world/channels/{id}/messages/{message_id}/replies: the whole thread the message is in.
core::Task<ApiResult<>> channel_replies(const api::AppState& state, Ext<auth::UserId> user,
                                        Path<Uuid, std::int64_t> path) {
    const auto& [channel_id, message_id] = path.values;
    auto channel = co_await visible_channel(state, user->id, channel_id);
    if (!channel) co_return std::unexpected(std::move(channel).error());
    auto root = co_await state.store.transact(nubo::channels::channel_thread_root_in, channel_id, message_id);
    if (!root) co_return std::unexpected(internal(root.error()));
    if (!*root) co_return std::unexpected(api::status(404));
    std::optional<std::int64_t> include = message_id;
    auto thread = co_await state.store.transact(nubo::channels::channel_thread_with_reply_in, channel_id, **root,
                                                kThreadLimit, include);
    if (!thread) co_return std::unexpected(internal(thread.error()));
    co_return Response::json_text(world::records_text(*thread));
}

// DELETE /world/channels/{id}/messages/{message_id}: one of the person's own messages without
// replies.
core::Task<ApiResult<>> delete_channel_message(const api::AppState& state, Ext<auth::UserId> user,
                                               Path<Uuid, std::int64_t> path) {
    const auto& [channel_id, message_id] = path.values;
    auto channel = co_await visible_channel(state, user->id, channel_id);
    if (!channel) co_return std::unexpected(std::move(channel).error());
    auto outcome =
        co_await state.store.transact(nubo::channels::delete_channel_message_in, channel_id, user->id, message_id);
    if (!outcome) co_return std::unexpected(internal(outcome.error()));
    switch (*outcome) {
        case nubo::channels::DeleteOutcome::deleted: co_return Response(204);
        case nubo::channels::DeleteOutcome::not_found: co_return std::unexpected(api::status(404));
        case nubo::channels::DeleteOutcome::has_replies: break;
    }
    co_return std::unexpected(api::status(409));
}

// POST /world/channels/{id}/read: moves only the caller's own read position, so the channel is
// not opened.
core::Task<ApiResult<>> read_channel(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id,
                                     Json<world::ReadBody> body) {
    auto marked = co_await state.store.transact(nubo::channels::mark_channel_read_in, user->id, *id, body->last_id);
    if (!marked) co_return std::unexpected(internal(marked.error()));
    co_return Response(204);
}

// GET /world/channels/{id}/messages: a page of top-level messages, oldest first.
core::Task<ApiResult<>> channel_messages(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id,
                                         Query<world::AfterQuery> query) {
    auto channel = co_await visible_channel(state, user->id, *id);
    if (!channel) co_return std::unexpected(std::move(channel).error());
    auto page = co_await state.store.transact(nubo::channels::channel_messages_page_in, *id, query->after,
                                              query->before, kPageLimit);
    if (!page) co_return std::unexpected(internal(page.error()));
    co_return Response::json_text(world::records_text(*page));
}

// POST /world/channels/{id}/messages: 201 with the stored message.
core::Task<ApiResult<>> post_channel(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Viewer> viewer,
                                     Path<Uuid> id, Json<world::PostChannel> body) {
    const auto& req = *body;
    auto channel = co_await visible_channel(state, user->id, *id);
    if (!channel) co_return std::unexpected(std::move(channel).error());
    auto poster = co_await state.store.transact(nubo::channels::room_poster_ok_in, *id, user->id);
    if (!poster) co_return std::unexpected(internal(poster.error()));
    if (!*poster) co_return std::unexpected(api::status(403));

    auto attachments = co_await world::attachment_meta(state, *viewer, req.attachments);
    if (!attachments) co_return std::unexpected(std::move(attachments).error());
    auto links = co_await world::visible_links(state, *viewer, req.body);
    if (!links) co_return std::unexpected(std::move(links).error());
    json meta = {{"attachments", std::move(*attachments)}, {"links", std::move(*links)}};
    if (req.spoken) meta["spoken"] = true;
    if (req.quote && !req.quote->is_null()) {
        auto quote = co_await world::clean_quote(state, *viewer, req.quote);
        if (!quote) co_return std::unexpected(std::move(quote).error());
        if (*quote) meta["quote"] = std::move(**quote);
    }

    auto author = nubo::channels::ChannelAuthor::person(user->id);
    auto stored = co_await nubo::channels::post_channel_reply(state.store, *channel, author, req.body, std::move(meta),
                                                              req.reply_to);
    if (!stored) {
        // The person's own mistakes are 400; a fault stays a fault.
        const auto& e = stored.error();
        if (e.is_refusal()) co_return std::unexpected(api::status(400));
        co_return std::unexpected(internal(e));
    }
    if (!stored->reply_to) {
        auto marked = co_await state.store.transact(nubo::channels::mark_channel_read_in, user->id, *id, stored->id);
        if (!marked) co_return std::unexpected(internal(marked.error()));
    }
    co_return Response::json_text(core::json::to_text(*stored), 201);
}

// PATCH /world/channels/{id}/messages/{message_id}: the person's own message, with a new body.
core::Task<ApiResult<>> edit_channel_message(const api::AppState& state, Ext<auth::UserId> user,
                                             Path<Uuid, std::int64_t> path, Json<world::EditMessage> body) {
    const auto& [channel_id, message_id] = path.values;
    std::string text(core::text::trim(body->body));
    if (text.empty()) co_return std::unexpected(api::status(400));
    auto channel = co_await visible_channel(state, user->id, channel_id);
    if (!channel) co_return std::unexpected(std::move(channel).error());
    nubo::channels::MessageAuthor author{.id = user->id};
    auto edited = co_await state.store.transact(nubo::channels::edit_channel_message_in, channel_id, author,
                                                message_id, std::string_view(text));
    if (!edited) co_return std::unexpected(internal(edited.error()));
    if (!*edited) co_return std::unexpected(api::status(404));
    auto message = co_await state.store.transact(nubo::channels::channel_message_in, message_id);
    if (!message) co_return std::unexpected(internal(message.error()));
    if (!*message) co_return std::unexpected(api::status(404));
    co_return Response::json_text(core::json::to_text(**message));
}

// POST /world/channels/{id}/members: an agent or a person of the organisation joins an open
// channel.
core::Task<ApiResult<>> add_member(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Viewer> viewer,
                                   Path<Uuid> id, Json<world::MemberBody> body) {
    auto channel = co_await visible_channel(state, user->id, *id);
    if (!channel) co_return std::unexpected(std::move(channel).error());
    if (channel->kind != "channel") co_return std::unexpected(api::status(400));
    if (body->kind == "agent") {
        auto agent = co_await state.store.transact(agents::get_agent_in, body->id);
        if (!agent) co_return std::unexpected(internal(agent.error()));
        if (!*agent) co_return std::unexpected(api::status(404));
        if (!may_add_agent(*viewer, **agent)) co_return std::unexpected(api::status(403));
    } else if (body->kind == "user") {
        auto member = co_await state.store.transact(orgs::is_org_member_in, viewer->org_id.value_or(kNoOrg), body->id);
        if (!member) co_return std::unexpected(internal(member.error()));
        if (!*member) co_return std::unexpected(api::status(404));
    } else {
        co_return std::unexpected(api::status(400));
    }
    auto added = co_await state.store.transact(nubo::channels::add_member_in, *id, std::string_view(body->kind), body->id);
    if (!added) co_return std::unexpected(internal(added.error()));
    co_return Response(204);
}

// DELETE /world/channels/{id}/members/{kind}/{member_id}: admins remove anyone; others themselves
// and their own agents.
core::Task<ApiResult<>> remove_member(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Viewer> viewer,
                                      Path<Uuid, std::string, Uuid> path) {
    const auto& [channel_id, kind, member_id] = path.values;
    auto channel = co_await visible_channel(state, user->id, channel_id);
    if (!channel) co_return std::unexpected(std::move(channel).error());
    if (viewer->role != orgs::Role::admin) {
        bool allowed = false;
        if (kind == "agent") {
            auto agent = co_await state.store.transact(agents::get_agent_in, member_id);
            if (!agent) co_return std::unexpected(internal(agent.error()));
            allowed = *agent && viewer->org_id && (*agent)->org_id == viewer->org_id &&
                      viewer->role == orgs::Role::write && (*agent)->owner_user_id == user->id;
        } else if (kind == "user") {
            allowed = member_id == user->id;
        }
        if (!allowed) co_return std::unexpected(api::status(403));
    }
    auto removed = co_await state.store.transact(nubo::channels::remove_member_in, channel_id, std::string_view(kind),
                                                 member_id);
    if (!removed) co_return std::unexpected(internal(removed.error()));
    co_return Response(204);
}

// POST /world/dms: the direct message with another person of the organisation, opened once and
// found again from either side.
core::Task<ApiResult<>> open_dm(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Viewer> viewer,
                                Json<world::OpenDm> body) {
    auto org = viewer->org_id.value_or(kNoOrg);
    auto member = co_await state.store.transact(orgs::is_org_member_in, org, body->user_id);
    if (!member) co_return std::unexpected(internal(member.error()));
    if (!*member) co_return std::unexpected(api::status(404));
    auto channel = co_await state.store.transact(nubo::channels::open_dm_in, user->id, body->user_id, org);
    if (!channel) co_return std::unexpected(internal(channel.error()));
    co_return co_await detail(state, std::move(*channel));
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<list_channels>("/world/channels", state);
    r.post<create_channel>("/world/channels", state);
    r.post<open_dm>("/world/dms", state);
    r.get<get_channel>("/world/channels/{id}", state);
    r.get<channel_messages>("/world/channels/{id}/messages", state);
    r.post<post_channel>("/world/channels/{id}/messages", state);
    r.patch<edit_channel_message>("/world/channels/{id}/messages/{message_id}", state);
    r.del<delete_channel_message>("/world/channels/{id}/messages/{message_id}", state);
    r.get<channel_replies>("/world/channels/{id}/messages/{message_id}/replies", state);
    r.post<add_member>("/world/channels/{id}/members", state);
    r.del<remove_member>("/world/channels/{id}/members/{kind}/{member_id}", state);
    r.post<read_channel>("/world/channels/{id}/read", state);
}

}  // namespace nubo::routes::channels
