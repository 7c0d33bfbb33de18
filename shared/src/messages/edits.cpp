#include "shared/src/messages/edits.hpp"

#include "core/db/session.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/messages/posting.hpp"
#include "shared/src/orgs/users.hpp"

namespace nubo::messages {

using core::db::Session;
using nlohmann::json;

namespace {

constexpr std::string_view kLockOwn =
    "SELECT body FROM agent_messages"
    " WHERE id = $1 AND agent_id = $2 AND author_kind = 'user' AND author_user_id = $3 FOR UPDATE";

constexpr std::string_view kSetBody = R"sql(
    UPDATE agent_messages m SET body = $2, edited_at = NOW() WHERE m.id = $1
    RETURNING m.*, (SELECT s.role FROM agent_sessions s WHERE s.id = m.session_id) AS session_role)sql";

constexpr std::string_view kSetBodyAndMeta = R"sql(
    UPDATE agent_messages m SET body = $2, meta = m.meta || $3, edited_at = NOW() WHERE m.id = $1
    RETURNING m.*, (SELECT s.role FROM agent_sessions s WHERE s.id = m.session_id) AS session_role)sql";

// The patch goes over the waiting payload; the two trust flags stay as they were.
constexpr std::string_view kReplacePending = R"sql(
    UPDATE agent_inbox
       SET payload = payload || $3
                     || jsonb_build_object('from_owner', COALESCE(payload->'from_owner', 'false'::jsonb),
                                           'trusted', COALESCE(payload->'trusted', 'false'::jsonb))
     WHERE agent_id = $1 AND kind = 'message' AND status = 'pending' AND payload->>'message_id' = $2)sql";

events::NewEvent edited_event(const Uuid& agent, const Uuid& author, json payload) {
    events::NewEvent event("message.edited");
    event.agent_id = agent;
    event.actor_user_id = author;
    event.payload = std::move(payload);
    return event;
}

}  // namespace

Result<std::optional<EditedMessage>> edit_user_message_in(Session& s, const Uuid& agent, const Uuid& message,
                                                          const Uuid& author, const std::string& body) {
    auto old = NUBO_TRY(s.query_opt(kLockOwn, message, agent, author));
    if (!old) return std::optional<EditedMessage>{};
    EditedMessage out{.message = AgentMessage::from_row(NUBO_TRY(s.query_one(kSetBody, message, body))),
                      .previous = old->get<std::string>("body")};
    if (out.previous == body) return std::optional<EditedMessage>(std::move(out));

    auto name = NUBO_TRY(orgs::user_display_name_in(s, author)).value_or(std::string(kUnnamedAuthor));
    auto event = edited_event(agent, author,
                              {{"message_id", core::to_string(message)},
                               {"author", name},
                               {"author_kind", "user"},
                               {"body", body},
                               {"previous", out.previous},
                               {"edited", true}});
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return std::optional<EditedMessage>(std::move(out));
}

Result<std::optional<AgentMessage>> replace_pending_message_in(Session& s, const Uuid& agent, const Uuid& message,
                                                               const Uuid& author, const Replacement& r) {
    // The message first: when it is not the author's, no item may change.
    if (!NUBO_TRY(s.query_opt(kLockOwn, message, agent, author))) return std::optional<AgentMessage>{};
    auto name = NUBO_TRY(orgs::user_display_name_in(s, author)).value_or(std::string(kUnnamedAuthor));
    json patch = {{"message_id", core::to_string(message)},
                  {"author", name},
                  {"author_kind", "user"},
                  {"body", r.body},
                  {"attachments", r.attachments},
                  {"files", r.files},
                  {"options", r.options}};
    if (NUBO_TRY(s.exec(kReplacePending, agent, core::to_string(message), patch)) == 0)
        return std::optional<AgentMessage>{};

    json meta_patch = {{"attachments", r.attachments}, {"options", r.options}};
    auto updated = AgentMessage::from_row(NUBO_TRY(s.query_one(kSetBodyAndMeta, message, r.body, meta_patch)));
    auto event = edited_event(agent, author,
                              {{"message_id", core::to_string(message)},
                               {"author_kind", "user"},
                               {"body", r.body},
                               {"replaced", true}});
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return std::optional<AgentMessage>(std::move(updated));
}

}  // namespace nubo::messages
