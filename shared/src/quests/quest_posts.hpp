#pragma once
// Posts that put a quest into the agent's main conversation: the line saying it started, and an
// ask card with fixed answer choices that brings a question to the person's attention. Each
// message commits together with its events, so that none is shown without reaching the live
// views and a retry never posts it twice.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/messages/messages.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::world {
class WorldStore;
}
namespace nubo::agents {
struct WorldAgent;
}

namespace nubo::quests {

// A message of the agent, written by the agent or the system, in its active main session (none
// when it has no such session); the caller appends its events in the same transaction.
Result<messages::AgentMessage> insert_in_main_session_in(core::db::Session& s, const Uuid& agent,
                                                         std::string_view author_kind, std::string body,
                                                         nlohmann::json meta);

struct QuestStartedPost {
    Uuid agent{};
    Uuid quest{};
    Uuid task_session{};
    std::string title{};
    std::optional<std::string> brief{};
};
core::Task<Result<void>> post_quest_started(const world::WorldStore& store, QuestStartedPost post);

// The ask card of the agent (its id and name are used), in its active main session when it has one;
// `key` is a meta key of the caller's that replaces one of the card's own of that name.
core::Task<Result<void>> post_quest_ask(const world::WorldStore& store, const agents::WorldAgent& agent, Uuid quest,
                                        Uuid session, std::string key, nlohmann::json value, std::string question,
                                        std::vector<std::string> choices);

}  // namespace nubo::quests
