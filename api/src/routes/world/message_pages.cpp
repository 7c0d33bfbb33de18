#include "api/src/routes/world/message_pages.hpp"

#include "api/src/routes/quick_threads.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "shared/src/messages/message_pages.hpp"
#include "shared/src/messages/threads.hpp"
#include "shared/src/quick/thread_sessions.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nubo::routes::world {

namespace {

core::http::Response messages_json(const std::vector<messages::AgentMessage>& list) {
    std::string out = "[";
    for (const auto& m : list) {
        if (out.size() > 1) out += ',';
        out += m.to_json();
    }
    out += ']';
    return core::http::Response::json_text(std::move(out), 200);
}

}  // namespace

core::Task<api::ApiResult<>> list_messages(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> agent,
                                           Query<MessagePage> page) {
    const messages::PageQuery query{.limit = page->limit, .after = page->after, .before = page->before};
    auto read = co_await state.store.transact(messages::messages_page_in, *agent, viewer->user_id, query);
    if (!read) co_return std::unexpected(internal(read.error()));
    co_return messages_json(*read);
}

core::Task<api::ApiResult<>> list_replies(const api::AppState& state, Ext<orgs::Viewer> viewer,
                                          Path<Uuid, Uuid> ids) {
    const auto& [agent, message] = ids.values;
    const Uuid user = viewer->user_id;
    auto root = co_await state.store.transact(messages::agent_thread_root_in, agent, message, user);
    if (!root) co_return std::unexpected(internal(root.error()));
    if (!*root) co_return std::unexpected(api::status(404));

    // Replies of the thread's quick chat that never became messages are recorded before reading.
    auto quick_chat = co_await state.store.transact(nubo::quick::quick_thread_session_in, agent, **root);
    if (!quick_chat) co_return std::unexpected(internal(quick_chat.error()));
    if (*quick_chat) co_await routes::quick::deliver_lost_replies(state, (*quick_chat)->id);

    const std::optional<Uuid> pinned = message == **root ? std::nullopt : std::optional<Uuid>(message);
    auto thread = co_await state.store.transact(messages::thread_messages_in, agent, **root, pinned, user,
                                                kThreadReplies);
    if (!thread) co_return std::unexpected(internal(thread.error()));
    co_return messages_json(*thread);
}

}  // namespace nubo::routes::world
