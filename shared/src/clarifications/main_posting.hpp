#pragma once
// Posting a main-chat question that carries a clarification request: tied to the quest or the
// inbox item it is about, checked and written in one transaction, never twice.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::clarifications {

enum class PostOutcome : std::uint8_t {
    posted,
    already_asked,  // an equal question is there; nothing written
    not_attached,   // what it was about moved on; nothing written
};

struct MainAsk {
    Uuid agent_id{};
    std::string agent_name{};
    Uuid session_id{};
    std::optional<Uuid> run_id{};
    std::string body{};
    nlohmann::json meta = nlohmann::json::object();  // its "clarify_request" is the request
    std::vector<std::string> choices{};
};

// The request's quest path when it names a quest, else its source item's; a posted question that
// came from a channel also gets a pointer to it in that channel's thread (best effort).
core::Task<Result<PostOutcome>> post_main_request_clarification(const world::WorldStore& store, MainAsk ask);
// The quest path in the caller's transaction: the quest locked, still the agent's and open, no
// equal question and no quest work started since the asking run.
Result<PostOutcome> post_main_clarification_outcome_in(core::db::Session& s, const MainAsk& ask, const Uuid& quest);

}  // namespace nubo::clarifications
