#include "shared/src/messages/posting.hpp"

#include "core/db/session.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/onboarding/onboarding.hpp"
#include "shared/src/orgs/users.hpp"

namespace nubo::messages {

namespace {

using nlohmann::json;

json optional_id(const std::optional<Uuid>& id) { return id ? json(core::to_string(*id)) : json(nullptr); }

json meta_of(const Posting& p) {
    json meta = {{"attachments", p.attachments}, {"options", p.options}};
    if (p.answer_card && p.answers_in_meta) meta["answers"] = core::to_string(*p.answer_card);
    if (p.spoken) meta["spoken"] = true;
    if (p.quest) meta["task_id"] = core::to_string(*p.quest);
    if (p.quote) meta["quote"] = *p.quote;
    return meta;
}

}  // namespace

Result<AgentMessage> post_message_in(core::db::Session& s, const Posting& p) {
    auto author = NUBO_TRY(orgs::user_display_name_in(s, p.user_id)).value_or(std::string(kUnnamedAuthor));
    NewMessage row{.agent_id = p.agent_id,
                   .author_kind = "user",
                   .author_user_id = p.user_id,
                   .body = p.body,
                   .meta = meta_of(p)};
    auto message = NUBO_TRY(insert_reply_in(s, row, p.reply_to));

    // While the person's first conversation runs with this agent, the onboarding script answers
    // and the agent is not woken.
    bool onboarding = !p.body.empty() && NUBO_TRY(onboarding::onboarding_for_in(s, p.user_id, p.agent_id)).has_value();

    events::NewEvent event("message.created");
    event.agent_id = p.agent_id;
    event.actor_user_id = p.user_id;
    event.task_id = p.quest;
    event.payload = {
        {"message_id", core::to_string(message.id)},
        {"author", author},
        {"author_kind", "user"},
        {"body", p.body},
        {"attachments", p.attachments},
        {"files", p.files},
        {"links", p.links},
        {"options", p.options},
        {"onboarding", onboarding},
        {"answers", p.answered ? json(*p.answered) : json(nullptr)},
        {"spoken", p.spoken},
        {"quote", p.quote.value_or(json(nullptr))},
        {"reply_to", optional_id(p.reply_to)},
        {"thread", p.thread},
        {"answer_card", optional_id(p.answer_card)},
        {"task_id", optional_id(p.task_id)},
    };
    std::optional<events::InboxRequest> inbox;
    if (p.wake && !onboarding) inbox = events::InboxRequest{p.agent_id, "message"};
    NUBO_TRY(events::emit_in(s, event, inbox));
    return message;
}

Result<AgentMessage> post_agent_note_in(core::db::Session& s, const AgentNote& note) {
    NewMessage row{
        .agent_id = note.to, .author_kind = "agent", .author_agent_id = note.from, .body = note.body, .meta = note.meta};
    auto message = NUBO_TRY(insert_message_in(s, row));
    events::NewEvent event("message.created");
    event.agent_id = note.to;
    event.payload = {
        {"message_id", core::to_string(message.id)},
        {"author", note.name},
        {"author_kind", "agent"},
        {"author_agent_id", core::to_string(note.from)},
        {"author_slug", note.slug},
        {"body", message.body},
    };
    std::optional<events::InboxRequest> inbox;
    if (note.wake) inbox = events::InboxRequest{note.to, "message"};
    NUBO_TRY(events::emit_in(s, event, inbox));
    return message;
}

}  // namespace nubo::messages
