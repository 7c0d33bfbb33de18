#include "api/src/routes/world/rewind.hpp"

#include "api/src/access/agent_guard.hpp"
#include "api/src/routes/world/agent_load.hpp"
#include "api/src/routes/world/edit_message.hpp"
#include "api/src/routes/world/post_message.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/conversations/rewind.hpp"

namespace nubo::routes::world {

namespace {

constexpr std::string_view kStillThinking = "The agent is still thinking. Try again once it has answered.";

api::ApiError said(int status, std::string_view sentence) { return api::refuse(status, std::string(sentence)); }

}  // namespace

core::Task<api::ApiResult<>> rewind_message(const api::AppState& state, const Request& req, Ext<orgs::Viewer> viewer,
                                            Path<Uuid, Uuid> ids, Json<RewindMessage> body) {
    using Kind = conversations::RewindOutcome::Kind;
    const auto& [agent_id, message] = ids.values;
    const auto* admitted = req.extension<access::AdmittedAgent>();
    const auto& resend = body->resend;

    auto agent = co_await load(state, agent_id, admitted);
    if (!agent) co_return std::unexpected(std::move(agent.error()).saying("agent not found"));
    if (resend && core::text::trim(resend->body).empty() && resend->attachments.empty())
        co_return std::unexpected(said(400, "message is empty"));

    auto rewound =
        co_await state.store.transact(conversations::rewind_to_message_in, agent->id, message, viewer->user_id);
    if (!rewound) co_return std::unexpected(internal(rewound.error()).saying("rewind failed"));
    switch (rewound->kind) {
        case Kind::not_found: co_return std::unexpected(said(404, "message not found"));
        case Kind::refused: co_return std::unexpected(said(422, rewound->refusal));
        case Kind::busy: {
            if (!resend) co_return std::unexpected(said(409, kStillThinking));
            auto edited = co_await edit_while_busy(state, *viewer, agent->id, message, *resend, admitted);
            if (!edited) co_return std::unexpected(std::move(edited.error()).saying("Could not save the edit. Try again."));
            co_return core::http::Response::json_text(std::move(*edited), 200);
        }
        case Kind::rewound: break;
    }

    std::string posted = "null";
    if (resend) {
        auto sent = co_await post_message_as(state, *viewer, agent->id, *resend, admitted);
        if (!sent) co_return std::unexpected(std::move(sent.error()).saying("could not send the message"));
        posted = std::move(sent->body);
    }
    nlohmann::json deleted = nlohmann::json::array();
    for (const auto& id : rewound->deleted) deleted.push_back(core::to_string(id));
    core::json::ObjectWriter w;
    w.value("deleted", deleted).raw("message", posted);
    co_return core::http::Response::json_text(w.finish(), 200);
}

}  // namespace nubo::routes::world
