#pragma once
// Quick chats: short side conversations of a person with one of their agents, each a session of
// role "quick" off the agent's main session, every message of the person one queued run of kind
// "quick". A chat may hang off a thread of the main chat; then the thread has at most one open
// quick chat. Every message of a chat, whoever wrote it, is written together with the touch of its
// session and its quiet message.created, so live views never miss one.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/conversations/aside_choice.hpp"
#include "shared/src/messages/messages.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}
namespace nubo::agents {
struct WorldAgent;
}

namespace nubo::quick {

// Every quick run has this time limit.
inline constexpr std::int32_t kQuickTimeoutSecs = 1800;
// Unanswered memory offers one quick chat may hold.
inline constexpr std::int64_t kOpenMemoryOffers = 3;
// The note a switched chat opens with, in place of the main memory.
inline constexpr std::string_view kMemoryNoteIntro =
    "You are on another model here, so you only have these notes from your main mind, not your full memory.";

struct NewQuick {
    Uuid agent{};
    Uuid user{};
    std::string name{};        // how the person is addressed
    std::string first_text{};  // gives the title
    conversations::AsideChoice choice{};
    std::optional<Uuid> thread_root{};
};

// Opens a quick chat in the caller's transaction. A thread's open chat (any status but archived)
// is returned as it is, whatever the choice. Otherwise the chat runs on the chosen back-end and
// model without the main memory ("switched"), or on the main back-end, with the chosen model or
// the main one, switched only when the main context has reached its fork limit. Refuses "this
// agent has not started yet; message them once first" and "pick a model for <cli>".
Result<runs::AgentSession> open_quick_in(core::db::Session& s, const NewQuick& quick);

// Queues one message of the chat as a run and makes the chat active again. Refuses "quick chat not
// found" and, for an archived chat, "this quick chat is closed; start a new one".
Result<runs::SessionRun> queue_quick_in(core::db::Session& s, const runs::AgentSession& session,
                                        const std::string& prompt);

// The record of a message of the chat: by the person when `user` is given, else by the system
// when meta's "system" is JSON true, else by the agent. Its meta gets the chat's asker as
// "thread_user_id" and the chat as "quick".
messages::NewMessage quick_message(const agents::WorldAgent& agent, const runs::AgentSession& session,
                                   const std::optional<Uuid>& user, std::string body,
                                   const std::optional<Uuid>& run, nlohmann::json meta);

// Touches the chat and appends its quiet message.created, in the caller's transaction.
Result<void> announce_quick_message_in(core::db::Session& s, const agents::WorldAgent& agent,
                                       const runs::AgentSession& session, const messages::AgentMessage& message);

// Stores a message of the chat (a reply in the chat's thread, when it has one) and announces it.
Result<messages::AgentMessage> post_quick_message_in(core::db::Session& s, const agents::WorldAgent& agent,
                                                     const runs::AgentSession& session, const std::optional<Uuid>& user,
                                                     const std::string& body, const std::optional<Uuid>& run,
                                                     const nlohmann::json& meta);

// Records the agent's answer to one quick run once, whoever settles the run: none when the trimmed
// text is empty or the run already has a reply. A failure reply carries "failed" in its meta. The
// chat's summary becomes the reply's excerpt.
Result<std::optional<messages::AgentMessage>> record_quick_reply_in(core::db::Session& s,
                                                                    const agents::WorldAgent& agent,
                                                                    const runs::AgentSession& session,
                                                                    const Uuid& run, std::string_view text,
                                                                    bool failed);

// The agent offers one line to remember from a quick chat, as a Remember / Not now card. Refuses
// a line memory_line refuses, a session that is not a quick chat of this agent, and a chat with
// three offers still unanswered.
Result<messages::AgentMessage> offer_memory_in(core::db::Session& s, const agents::WorldAgent& agent,
                                               const Uuid& session, std::string_view text);

// The notes a switched chat opens with; none for a chat that carries the main memory.
Result<std::optional<std::string>> quick_memory_note_in(core::db::Session& s, const runs::AgentSession& session);

}  // namespace nubo::quick
