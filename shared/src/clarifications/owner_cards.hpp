#pragma once
// Cards by which an agent working on a quest asks its owner in person (leave to use apps, help in
// the browser), and the owner's answer steered into the quest's task session.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::clarifications {

struct QuestCardMeta {
    nlohmann::json value{};  // the card's object under the key
    Uuid quest{};
    Uuid session{};
};
// The card's object under `key`; none when the card is not this agent's or the object does not
// name its quest and task session by id.
Result<std::optional<QuestCardMeta>> quest_card_meta_in(core::db::Session& s, const Uuid& card, const Uuid& agent,
                                                        std::string_view key);

// Queues the owner's note as a follow-up from `from` to the agent's task session; false (never an
// error) when the session is gone, another agent's, archived, or takes no follow-up.
Result<bool> steer_owner_answer_in(core::db::Session& s, const Uuid& agent, const Uuid& session,
                                   std::string_view note, std::string_view from);

// The owner's answer to an app-control or a browser-help card, `name` their display name. Only the
// first answer to a card acts: it marks the card in the same statement that finds it open.
Result<void> answer_app_control_in(core::db::Session& s, const Uuid& card, const Uuid& agent, std::string_view text,
                                   std::string_view name);
Result<void> answer_browser_help_in(core::db::Session& s, const Uuid& card, const Uuid& agent, std::string_view text,
                                    std::string_view name);

}  // namespace nubo::clarifications
