// Conversations with agents: messages, their edits, rewinds and replies, asides, direct turns, and
// runs retried or stopped; paths relative to "/api".
#include "api/src/routes/conversation.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/world/edit_message.hpp"
#include "api/src/routes/world/message_links.hpp"
#include "api/src/routes/world/message_pages.hpp"
#include "api/src/routes/world/post_message.hpp"
#include "api/src/routes/world/requests.hpp"
#include "api/src/routes/world/rewind.hpp"
#include "api/src/routes/world/run_control.hpp"
#include "api/src/routes/world/side_work.hpp"

#include <string>

namespace nubo::routes::conversation {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<world::list_messages>("/world/agents/{id}/messages", state);
    r.post<world::post_message>("/world/agents/{id}/messages", state);
    r.patch<world::edit_message>("/world/agents/{id}/messages/{message_id}", state);
    r.post<world::rewind_message>("/world/agents/{id}/messages/{message_id}/rewind", state);
    r.get<world::list_replies>("/world/agents/{id}/messages/{message_id}/replies", state);
    r.post<world::ask_aside>("/world/agents/{id}/asides", state);
    r.post<world::start_direct>("/world/agents/{id}/direct", state);
    r.post<world::retry_run>("/world/runs/{id}/retry", state);
    r.post<world::stop_run>("/world/runs/{id}/stop", state);
    r.get<world::resolve_message_link>("/world/messages/{reference}", state);
}

}  // namespace nubo::routes::conversation
