#include "api/src/routes/world/edit_message.hpp"

#include "api/src/access/agent_guard.hpp"
#include "api/src/routes/world/agent_load.hpp"
#include "api/src/routes/world/attachments.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/messages/edits.hpp"

#include <nlohmann/json.hpp>

namespace nubo::routes::world {

namespace {

using nlohmann::json;

// The plain edit of a trimmed, non-blank text.
core::Task<api::ApiResult<messages::AgentMessage>> edit_own_message(const api::AppState& state, const Uuid& user,
                                                                     const Uuid& agent_id, const Uuid& message,
                                                                     const std::string& text,
                                                                     const access::AdmittedAgent* admitted) {
    auto agent = co_await load(state, agent_id, admitted);
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    auto edited = co_await state.store.transact(messages::edit_user_message_in, agent->id, message, user, text);
    if (!edited) co_return std::unexpected(internal(edited.error()));
    if (!*edited) co_return std::unexpected(api::status(404));
    co_return std::move((*edited)->message);
}

std::string busy_edit(const messages::AgentMessage& message, std::string_view mode) {
    core::json::ObjectWriter w;
    w.value("deleted", json::array()).raw("message", message.to_json()).string("mode", mode);
    return w.finish();
}

}  // namespace

core::Task<api::ApiResult<>> edit_message(const api::AppState& state, const Request& req, Ext<orgs::Viewer> viewer,
                                          Path<Uuid, Uuid> ids, Json<EditMessage> body) {
    std::string text(core::text::trim(body->body));
    if (text.empty()) co_return std::unexpected(api::status(400));
    auto edited = co_await edit_own_message(state, viewer->user_id, ids.get<0>(), ids.get<1>(), text,
                                            req.extension<access::AdmittedAgent>());
    if (!edited) co_return std::unexpected(std::move(edited.error()));
    co_return core::http::Response::json_text(edited->to_json(), 200);
}

core::Task<api::ApiResult<std::string>> edit_while_busy(const api::AppState& state, const orgs::Viewer& viewer,
                                                        const Uuid& agent, const Uuid& message,
                                                        const PostMessage& resend,
                                                        const access::AdmittedAgent* admitted) {
    std::string text(core::text::trim(resend.body));
    auto attachments = co_await attachment_meta(state, viewer, resend.attachments);
    if (!attachments) co_return std::unexpected(bare(std::move(attachments.error())));
    auto files = co_await inline_files(state, *attachments, viewer.org_id);
    if (!files) co_return std::unexpected(bare(std::move(files.error())));

    messages::Replacement replacement{
        .body = text,
        .attachments = std::move(*attachments),
        .files = std::move(*files),
        .options = resend.options ? core::json::to_value(*resend.options) : json(nullptr),
    };
    auto replaced = co_await state.store.transact(messages::replace_pending_message_in, agent, message,
                                                  viewer.user_id, replacement);
    if (!replaced) co_return std::unexpected(internal(replaced.error()));
    if (*replaced) co_return busy_edit(**replaced, "replaced");

    // The agent has read the message already: only its stored text can still be corrected.
    if (text.empty()) co_return std::unexpected(api::status(409));
    auto edited = co_await edit_own_message(state, viewer.user_id, agent, message, text, admitted);
    if (!edited) co_return std::unexpected(std::move(edited.error()));
    co_return busy_edit(*edited, "edited");
}

}  // namespace nubo::routes::world
