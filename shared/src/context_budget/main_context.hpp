#pragma once
// Decisions about an agent's main conversation as a whole: whether a quest's task session may
// fork it, and shrinking it after one of its turns ran out of context.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/context/context.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace nubo::core::db {
class Session;
}
namespace nubo::agents {
struct WorldAgent;
}
namespace nubo::runs {
struct AgentSession;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::context_budget {

// How a quest's task session begins: as a fork of the main conversation, fresh from a brief, or
// lean without the main conversation.
struct Fork {};
struct Fresh {
    bool compacting = false;  // a compaction of the main session is queued
    std::int64_t fork_limit = 0;
    std::int64_t used_tokens = 0;
};
struct Lean {
    context::QuestContext level = context::QuestContext::lean;
    std::int64_t used_tokens = 0;
};
using ForkChoice = std::variant<Fork, Fresh, Lean>;

struct ForkDecision {
    ForkChoice choice{};
    std::optional<Uuid> announce{};  // a compaction was asked for: announce once committed
};
Result<ForkDecision> fork_choice_in(core::db::Session& s, const agents::WorldAgent& agent,
                                    const runs::AgentSession& main, const std::optional<Uuid>& leave_out,
                                    context::QuestContext level);
core::Task<Result<ForkChoice>> fork_choice(const world::WorldStore& store, agents::WorldAgent agent,
                                           runs::AgentSession main, std::optional<Uuid> leave_out,
                                           context::QuestContext level);

// "compact" or "reset", queued for the agent's main session after a turn overflowed; none when
// the failure was no overflow, there is no main session, or nothing could be queued.
Result<std::optional<std::string_view>> recover_main_overflow_in(core::db::Session& s, const Uuid& agent,
                                                                 std::string_view failure, bool reset);
core::Task<Result<std::optional<std::string_view>>> recover_main_overflow(const world::WorldStore& store, Uuid agent,
                                                                          std::string failure, bool reset);

}  // namespace nubo::context_budget
