#pragma once
// Settling clarification cards that a quest's end or change made moot: each open card gets an
// automatic answer in the owner's name, and the quest's sessions leave the clarifying state.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::clarifications {

// One open card to answer.
struct CardToSettle {
    Uuid card_id{};
    std::optional<Uuid> session_id{};
    Uuid agent_id{};
    Uuid owner_id{};
    Uuid task_id{};  // the quest the settlement is reported under
};

// Answers each card with the note ("message.created" for each); the agents concerned, sorted,
// each once.
Result<std::vector<Uuid>> settle_clarification_cards_in(core::db::Session& s, const std::vector<CardToSettle>& cards,
                                                        std::string_view note);

// Answers the quest's open cards (of one agent when given, leaving `keep_card` open) with the
// note and takes the quest's clarifying sessions (but `keep_session`) out of that state.
Result<std::vector<Uuid>> settle_task_clarifications_in(core::db::Session& s, const Uuid& quest,
                                                        const std::optional<Uuid>& agent,
                                                        const std::optional<Uuid>& keep_card,
                                                        const std::optional<Uuid>& keep_session, std::string_view note);

// When the owner answered one card: the agent's other open cards of the quest are settled and its
// other clarifying sessions of the quest (but `keep_session`) leave that state.
Result<std::vector<Uuid>> settle_task_clarification_siblings_in(core::db::Session& s, const Uuid& quest,
                                                                const Uuid& agent, const Uuid& answered,
                                                                const std::optional<Uuid>& keep_session,
                                                                std::string_view note);

// Answers the open main-chat requests asked in the context of one of the quests; no session
// changes its plan state.
Result<std::vector<Uuid>> settle_contextual_task_clarifications_in(core::db::Session& s,
                                                                   const std::vector<Uuid>& quests,
                                                                   std::string_view note);

// Before quests are deleted: the requests asked in the context of them or of any of their parts,
// at any depth (the quests locked in id order first).
Result<std::vector<Uuid>> settle_deleted_task_clarifications_in(core::db::Session& s, const std::vector<Uuid>& quests,
                                                                std::string_view note);

// Sorted by UUID value, each once.
void sort_unique(std::vector<Uuid>& ids);

}  // namespace nubo::clarifications
