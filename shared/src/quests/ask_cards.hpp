#pragma once
// The cards by which a quest's task session asks its person for something (a plan to approve,
// questions to answer): the card in the agent's main conversation with the events that put it in
// front of the person, and the agent's waiting presence while it is open.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

// Who asks: the agent, on its quest's task session, after the run whose output asked.
struct Asker {
    Uuid agent{};
    std::string agent_name{};
    Uuid quest{};
    Uuid session{};
    Uuid run{};
};

struct AskCard {
    Asker from{};
    std::optional<Uuid> main_session{};
    std::string body{};
    nlohmann::json choices = nlohmann::json::array();
    std::string_view key{};  // "plan" or "clarification": the meta key of `object` and the attention flag
    nlohmann::json object = nlohmann::json::object();
};

// The id of the agent's active main session, where its cards are shown; none without one.
Result<std::optional<Uuid>> main_session_id_in(core::db::Session& s, const Uuid& agent);

// The quest's task session of the agent, not archived, locked until the caller's transaction ends.
struct AskingSession {
    std::optional<std::string> plan_state{};
    std::optional<nlohmann::json> asked_by{};
};
Result<std::optional<AskingSession>> lock_asking_session_in(core::db::Session& s, const Uuid& session,
                                                            const Uuid& agent, const Uuid& quest);
// The run already has its card of that key ("plan" or "clarification") for the session.
Result<bool> ask_card_posted_in(core::db::Session& s, const Uuid& agent, const Uuid& run, const Uuid& session,
                                std::string_view key);

// Stores the card ("kind": "ask") with its "message.created" and "attention.requested"; the
// card's id.
Result<Uuid> post_ask_card_in(core::db::Session& s, const AskCard& card);

// What an agent shows it waits for: a decision on the plan of one session, or answers to any of
// its clarifying sessions.
enum class WaitingOn { plan, answers };
// The agent shows "waiting" with the detail while it still waits so (on the plan of `session`),
// with its "agent.status"; nothing when it already shows that.
Result<void> show_waiting_in(core::db::Session& s, const Uuid& agent, WaitingOn on, const Uuid& session,
                             std::string_view detail);

}  // namespace nubo::quests
