#include "shared/src/quests/ask_cards.hpp"

#include "core/db/session.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/runs/sessions.hpp"

namespace nubo::quests {

namespace {

constexpr std::string_view kLockSession = R"sql(
    SELECT plan_state, asked_by FROM agent_sessions
     WHERE id = $1 AND agent_id = $2 AND task_id = $3 AND status <> 'archived'
       FOR UPDATE
)sql";
constexpr std::string_view kCardPosted = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_messages
                    WHERE agent_id = $1 AND run_id = $2 AND meta->$4::text->>'session_id' = $3::text)
)sql";

constexpr std::string_view kWaitingOnPlan = R"sql(
    UPDATE agent_profiles SET status = 'waiting', status_detail = $2, updated_at = NOW()
     WHERE id = $1
       AND EXISTS (SELECT 1 FROM agent_sessions
                    WHERE id = $3 AND agent_id = $1 AND plan_state = 'awaiting' AND status <> 'archived')
       AND (status IS DISTINCT FROM 'waiting' OR status_detail IS DISTINCT FROM $2)
)sql";
constexpr std::string_view kWaitingOnAnswers = R"sql(
    UPDATE agent_profiles SET status = 'waiting', status_detail = $2, updated_at = NOW()
     WHERE id = $1
       AND EXISTS (SELECT 1 FROM agent_sessions
                    WHERE agent_id = $1 AND plan_state = 'clarifying' AND status <> 'archived')
       AND (status IS DISTINCT FROM 'waiting' OR status_detail IS DISTINCT FROM $2)
)sql";

}  // namespace

Result<std::optional<AskingSession>> lock_asking_session_in(core::db::Session& s, const Uuid& session,
                                                            const Uuid& agent, const Uuid& quest) {
    auto row = NUBO_TRY(s.query_opt(kLockSession, session, agent, quest));
    if (!row) return std::optional<AskingSession>{};
    return AskingSession{row->get<std::optional<std::string>>("plan_state"),
                         row->get<std::optional<nlohmann::json>>("asked_by")};
}

Result<bool> ask_card_posted_in(core::db::Session& s, const Uuid& agent, const Uuid& run, const Uuid& session,
                                std::string_view key) {
    return s.query_scalar<bool>(kCardPosted, agent, run, session, key);
}

Result<std::optional<Uuid>> main_session_id_in(core::db::Session& s, const Uuid& agent) {
    auto main = NUBO_TRY(runs::main_session_in(s, agent));
    return main ? std::optional<Uuid>(main->id) : std::nullopt;
}

Result<Uuid> post_ask_card_in(core::db::Session& s, const AskCard& c) {
    const auto& from = c.from;
    nlohmann::json meta = {{"kind", "ask"}, {"choices", c.choices}, {"task_id", core::to_string(from.quest)}};
    meta[std::string(c.key)] = c.object;
    messages::NewMessage card{.agent_id = from.agent,
                              .author_kind = "agent",
                              .author_agent_id = from.agent,
                              .body = c.body,
                              .session_id = c.main_session,
                              .run_id = from.run,
                              .meta = std::move(meta)};
    auto id = NUBO_TRY(messages::insert_message_in(s, card)).id;
    auto card_id = core::to_string(id);

    events::NewEvent created("message.created");
    created.session_id = c.main_session;
    created.payload = {{"message_id", card_id},
                       {"author", from.agent_name},
                       {"author_kind", "agent"},
                       {"body", c.body},
                       {"ask", true}};
    events::NewEvent attention("attention.requested");
    attention.session_id = from.session;
    attention.payload = {{"text", c.body},
                         {"agent", from.agent_name},
                         {"message_id", card_id},
                         {"choices", c.choices},
                         {std::string(c.key), true}};
    for (auto* event : {&created, &attention}) {
        event->agent_id = from.agent;
        event->run_id = from.run;
        event->task_id = from.quest;
        NUBO_TRY(events::emit_in(s, *event, std::nullopt));
    }
    return id;
}

Result<void> show_waiting_in(core::db::Session& s, const Uuid& agent, WaitingOn on, const Uuid& session,
                             std::string_view detail) {
    auto changed = on == WaitingOn::plan ? NUBO_TRY(s.exec(kWaitingOnPlan, agent, detail, session))
                                         : NUBO_TRY(s.exec(kWaitingOnAnswers, agent, detail));
    if (changed == 0) return {};
    events::NewEvent event("agent.status");
    event.agent_id = agent;
    event.payload = {{"status", "waiting"}, {"detail", detail}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

}  // namespace nubo::quests
