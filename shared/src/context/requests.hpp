#pragma once
// What people and the run machinery ask of an agent's context: its view, its automatic setting, a
// reset or a compaction queued for the agent's next turn (an inbox item of kind "context.reset" or
// "context.compact"), the announcement of its state, and forgetting what a session was sent.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/context/context_view.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}
namespace nubo::agents {
struct WorldAgent;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::context {

inline constexpr std::string_view kPausedRefusal = "The agent is paused. Resume it first.";

// The agent's main session, its waiting request and its automatic setting as one view.
Result<ContextView> context_view_in(core::db::Session& s, const agents::WorldAgent& agent);

// Stores the automatic setting when it differs and then clears the sessions' compaction floors;
// whether it changed.
Result<bool> set_auto_context_in(core::db::Session& s, const Uuid& agent, std::optional<std::int64_t> tokens,
                                 std::string_view action);

// Queues a reset unless one waits (a waiting compaction does not stop it); whether it queued one.
// Holds the agent row FOR SHARE; a missing agent is the database layer's not-found error.
Result<bool> request_context_reset_in(core::db::Session& s, const Uuid& agent, const nlohmann::json& payload);

// A compaction asked for: queued, already waiting (a compaction or a reset), or refused with the
// sentence (paused, a back-end that cannot compact, a main session not started).
struct CompactRequest {
    enum class Outcome { queued, already_queued, refused };
    Outcome outcome = Outcome::queued;
    std::string reason{};
    ContextView view{};
};
Result<CompactRequest> request_compact_in(core::db::Session& s, const agents::WorldAgent& agent,
                                          const nlohmann::json& payload);

// Appends agent.context for the agent and its main session: the view, "quiet": true, and "auto"
// when given. An agent that no longer exists is no error: nothing is appended.
Result<void> announce_context_with_in(core::db::Session& s, const Uuid& agent,
                                      const std::optional<nlohmann::json>& automatic);
inline Result<void> announce_context_in(core::db::Session& s, const Uuid& agent) {
    return announce_context_with_in(s, agent, std::nullopt);
}

// The same in a transaction of its own, for a change that has committed already.
core::Task<Result<void>> announce_context(const world::WorldStore& store, Uuid agent,
                                          std::optional<nlohmann::json> automatic = std::nullopt);

// After a change has committed: announces the agent's context when one is given. The change stands
// whatever the announcement does, so its failure is dropped.
core::Task<void> announce_context_after(const world::WorldStore& store, std::optional<Uuid> agent);

// The session's next job sends every context item again.
Result<void> forget_sent_context_in(core::db::Session& s, const Uuid& session);

}  // namespace nubo::context
