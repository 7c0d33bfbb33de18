// What settling a run writes into an agent's conversation and event log: events once per run and
// type, system notes once per text, and the agent's replies once per run and text.
#include "agent/src/world/prompts/blocks.hpp"
#include "agent/src/world/prompts/turn.hpp"
#include "agent/src/world/runner_server/coordinator.hpp"

#include "core/db/session.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/guests/guests.hpp"
#include "shared/src/inbox/inbox.hpp"
#include "shared/src/messages/message_links.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/runs/sessions.hpp"

namespace nubo::runner_server {

namespace {

constexpr std::string_view kRunHasEvent = "SELECT EXISTS (SELECT 1 FROM world_events WHERE run_id = $1 AND type = $2)";
constexpr std::string_view kHasSystemNote =
    "SELECT EXISTS (SELECT 1 FROM agent_messages WHERE agent_id = $1 AND author_kind = 'system' AND body = $2)";
constexpr std::string_view kHasReply =
    "SELECT EXISTS (SELECT 1 FROM agent_messages "
    "WHERE agent_id = $1 AND run_id = $2 AND author_kind = 'agent' AND body = $3)";
// Settling one completion twice at once must not post its reply twice: the check and the write
// hold this lock of the run until they commit.
constexpr std::string_view kLockRunReplies = "SELECT pg_advisory_xact_lock(hashtext('nubo-reply:' || $1::text))";

constexpr std::string_view kRunInbox =
    "SELECT i.* FROM agent_inbox i JOIN runner_run_inbox l ON l.inbox_id = i.id WHERE l.run_id = $1 ORDER BY i.id";

Result<void> event_once_in(core::db::Session& s, const events::NewEvent& event, bool wake) {
    if (NUBO_TRY(s.query_scalar<bool>(kRunHasEvent, *event.run_id, event.type))) return {};
    std::optional<events::InboxRequest> inbox;
    if (wake) inbox = events::InboxRequest{*event.agent_id, event.type};
    NUBO_TRY(events::emit_in(s, event, inbox));
    return {};
}

Result<void> system_note_in(core::db::Session& s, const Uuid& agent, const std::string& body) {
    if (NUBO_TRY(s.query_scalar<bool>(kHasSystemNote, agent, body))) return {};
    messages::NewMessage note{.agent_id = agent, .author_kind = "system", .body = body};
    NUBO_TRY(messages::insert_reply_in(s, note, std::nullopt));
    return {};
}

struct Reply {
    Uuid run_id;
    Uuid agent_id;
    std::string author;
    Uuid session_id;
    std::string text;
    std::vector<std::string> next;
    std::optional<Uuid> thread_user;
    std::optional<Uuid> reply_root;
};

Result<void> reply_in(core::db::Session& s, const Reply& r) {
    NUBO_TRY(s.exec(kLockRunReplies, r.run_id));
    auto body = NUBO_TRY(messages::expand_message_links_in(s, r.agent_id, prompts::plain_dashes(r.text)));
    if (NUBO_TRY(s.query_scalar<bool>(kHasReply, r.agent_id, r.run_id, body))) return {};
    auto meta = prompts::with_next(guests::in_thread(nlohmann::json::object(), r.thread_user), r.next);
    messages::NewMessage message{.agent_id = r.agent_id,
                                 .author_kind = "agent",
                                 .author_agent_id = r.agent_id,
                                 .body = body,
                                 .session_id = r.session_id,
                                 .run_id = r.run_id,
                                 .meta = std::move(meta)};
    auto stored = NUBO_TRY(messages::insert_reply_in(s, message, r.reply_root));
    auto event = events::NewEvent::make("message.created");
    event.agent_id = r.agent_id;
    event.session_id = r.session_id;
    event.run_id = r.run_id;
    event.payload = guests::in_thread(
        {{"message_id", core::to_string(stored.id)},
         {"author", r.author},
         {"author_kind", "agent"},
         {"body", body},
         {"reply_to", r.reply_root ? nlohmann::json(core::to_string(*r.reply_root)) : nlohmann::json(nullptr)}},
        r.thread_user);
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

}  // namespace

core::Task<Result<void>> RunnerCoordinator::emit_run_event_once(const runs::AgentSession& session, Uuid run_id,
                                                                Uuid agent_id, std::string type,
                                                                nlohmann::json payload, bool wake) const {
    auto event = events::NewEvent(std::move(type)).with_payload(std::move(payload));
    event.agent_id = agent_id;
    event.session_id = session.id;
    event.run_id = run_id;
    event.task_id = session.task_id;
    co_return co_await store_.transact(event_once_in, event, wake);
}

core::Task<Result<void>> RunnerCoordinator::system_note(const agents::WorldAgent& agent, std::string body) const {
    co_return co_await store_.transact(system_note_in, agent.id, body);
}

core::Task<Result<std::vector<inbox::InboxItem>>> RunnerCoordinator::run_inbox_items(Uuid run_id) const {
    co_return co_await store_.transact(
        [](core::db::Session& s, const Uuid& run) -> Result<std::vector<inbox::InboxItem>> {
            auto rows = NUBO_TRY(s.query(kRunInbox, run));
            std::vector<inbox::InboxItem> items;
            items.reserve(rows.size());
            for (const auto& row : rows) items.push_back(inbox::InboxItem::from_row(row));
            return items;
        },
        run_id);
}

core::Task<Result<void>> RunnerCoordinator::reply(Uuid run_id, const agents::WorldAgent& agent,
                                                  const runs::AgentSession& session, std::string text,
                                                  std::vector<std::string> next, std::optional<Uuid> thread_user,
                                                  std::optional<Uuid> reply_root) const {
    Reply r{run_id, agent.id, agent.name, session.id, std::move(text), std::move(next), thread_user, reply_root};
    co_return co_await store_.transact(reply_in, r);
}

}  // namespace nubo::runner_server
