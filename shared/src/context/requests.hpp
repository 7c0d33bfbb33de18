#pragma once
// What people ask of an agent's context: its view, its automatic setting, and a reset or a
// compaction queued for the agent's next turn (an inbox item of kind "context.reset" or
// "context.compact").
#include "core/error.hpp"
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

namespace nubo::context {

inline constexpr std::string_view kPausedRefusal = "The agent is paused. Resume it first.";

// The agent's main session, its waiting request and its automatic setting as one view.
Result<ContextView> context_view_in(core::db::Session& s, const agents::WorldAgent& agent);

// Stores the automatic setting when it differs and then clears the sessions' compaction floors;
// whether it changed.
Result<bool> set_auto_context_in(core::db::Session& s, const Uuid& agent, std::optional<std::int64_t> tokens,
                                 std::string_view action);

// Queues a reset unless one waits; whether it queued one.
Result<bool> request_context_reset_in(core::db::Session& s, const Uuid& agent, const nlohmann::json& payload);

// A compaction asked for: queued, already waiting (a compaction or a reset), or refused with the
// sentence (paused, a back-end that cannot compact, a main session not started).
struct CompactRequest {
    enum class Outcome { queued, waiting, refused };
    Outcome outcome = Outcome::queued;
    std::string reason{};
    ContextView view{};
};
Result<CompactRequest> request_compact_in(core::db::Session& s, const agents::WorldAgent& agent,
                                          const nlohmann::json& payload);

// Appends agent.context with the view (quiet) for the agent and its main session.
Result<void> announce_context_in(core::db::Session& s, const ContextView& view);

}  // namespace nubo::context
