#pragma once
// A person's message to an agent: the row, its "message.created" event and the agent's "message"
// inbox item, written together so that a failure leaves none of them and a retry cannot post the
// message twice.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/messages/messages.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::messages {

// How the event names a person without a name or an e-mail address.
inline constexpr std::string_view kUnnamedAuthor = "someone";

struct Posting {
    Uuid agent_id{};
    Uuid user_id{};      // who writes
    std::string body{};  // trimmed; empty when only attachments are sent
    nlohmann::json attachments = nlohmann::json::array();  // the entries stored with the message
    nlohmann::json files = nlohmann::json::array();        // attachments' text handed to the agent
    nlohmann::json links = nlohmann::json::array();        // messages the text links
    nlohmann::json options{};                              // the turn options; null when none
    std::optional<nlohmann::json> quote{};                 // the cleaned quote
    bool spoken = false;
    std::optional<Uuid> reply_to{};  // the thread's root
    std::string thread{};            // the thread so far, as the agent reads it
    std::optional<Uuid> task_id{};   // the quest the request names
    std::optional<Uuid> quest{};     // the message's quest: the request's, else one its card names
    std::optional<Uuid> answer_card{};
    std::optional<std::string> answered{};  // the start of the answered card's body
    bool answers_in_meta = true;  // false: the answer is kept from the meta (a reply that decided nothing)
    bool wake = true;             // false: the answer is already carried to the agent, no inbox item
};

// Writes the message and its event; the agent's inbox gets the item unless the posting says not to
// wake it or the person is still onboarding with this agent (a message with a text only). The event's payload names the author
// by their display name.
Result<AgentMessage> post_message_in(core::db::Session& s, const Posting& posting);

// An agent's message into a conversation: another agent's, or its own chat with its person.
struct AgentNote {
    Uuid to{};           // whose conversation holds it
    Uuid from{};         // the writing agent
    std::string name{};  // the writer's display name and handle, as the event names it
    std::string slug{};
    std::string body{};
    nlohmann::json meta = nlohmann::json::object();
    bool wake = true;  // the receiver gets a "message" inbox item
};

// Writes the message, its "message.created" event and the receiver's "message" inbox item
// together: a failure leaves none of them, so the writer's retry cannot post it twice.
Result<AgentMessage> post_agent_note_in(core::db::Session& s, const AgentNote& note);

}  // namespace nubo::messages
