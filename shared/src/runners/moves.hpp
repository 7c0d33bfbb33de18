#pragma once
// Handing an agent with a history to another place (a device of its owner, or the cloud), perhaps
// on another back-end and model: its sessions other than direct ones are archived, and it starts
// over in a new main session that opens with a carried-over memory. A move is carried out only
// while the agent is idle; a move that must wait is stored on the agent (pending_move) and
// applied once it is. A pending move that keeps the agent's place is an in-place switch.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/runners/handoff_error.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json
namespace nubo::world {
class WorldStore;
}

namespace nubo::runners {

// The name of the cloud as a place, and why it cannot take agents now.
inline constexpr std::string_view kCloud = "the cloud";
inline constexpr std::string_view kNoCloud =
    "No world server is running, so the cloud cannot run agents right now. Pick one of the devices instead.";

// One requested move. Written with all five keys (null for the cloud and for nobody); read from
// an object or from an array of the five values in this order.
struct AgentMove {
    std::optional<Uuid> runner_id;  // none: the cloud
    std::string cli;
    std::string model;
    std::string summary;            // the memory the new main session opens with
    std::optional<std::string> by;  // who asked

    static constexpr bool kReadsArrays = true;
    static AgentMove read_json(core::json::Reader& r);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const AgentMove&) const = default;
};

// The body of a hand-off, always to a device; an array of the four values is read too.
struct HandoffRunner {
    Uuid runner_id;
    std::string cli;
    std::string model;
    std::string summary;

    static constexpr bool kReadsArrays = true;
    static HandoffRunner read_json(core::json::Reader& r);
    // The same move, asked by nobody in particular.
    AgentMove move() const;
};

// A pending switch of back-end or model that keeps the agent where it is.
struct InPlaceSwitch {
    Uuid agent_id;
    std::string cli;
    std::string model;
    bool operator==(const InPlaceSwitch&) const = default;
};

// What a move may end with; true: moved, false: a pending move that was replaced, cancelled or
// carried out since it was read (nothing changed). A database failure is the outer error (the
// transaction is then rolled back); every refusal comes before the first write.
using MoveOutcome = std::expected<bool, HandoffRunnerError>;

// Carries out the move of the owner's agent in the caller's transaction. `pending`: the move is
// the agent's stored pending move, carried out only while it is still stored as it was read.
Result<MoveOutcome> move_agent_in(core::db::Session& s, const Uuid& agent, const Uuid& owner, const AgentMove& move,
                                  bool pending);
// The same in a transaction of its own; a database failure is HandoffRunnerError::Other.
core::Task<MoveOutcome> move_agent(const world::WorldStore& store, Uuid agent, Uuid owner, AgentMove move,
                                   bool pending);

// Stores the move as the agent's pending move, replacing one stored before. Checks nothing.
Result<void> queue_move_in(core::db::Session& s, const Uuid& agent, const AgentMove& move);

// Applies the agent's pending move, if it has one and is idle. A busy agent, or a failure that
// may pass, keeps the move for the next try; a move that can never succeed (the agent or device
// gone, a refusal) is cleared and agent.move_failed is appended with an inbox item, so the agent
// learns of it in its next turn. A stored move that does not read is cleared without a word.
core::Task<Result<void>> apply_pending_move(const world::WorldStore& store, Uuid agent);

Result<void> clear_pending_move_in(core::db::Session& s, const Uuid& agent);

// Whether the agent has a pending move stored.
Result<bool> has_pending_move_in(core::db::Session& s, const Uuid& agent);

// Clears the pending move only when it is an in-place switch; whether it did.
Result<bool> drop_in_place_move_in(core::db::Session& s, const Uuid& agent);

// Where a pending move elsewhere will take the agent: the device's name, or "the cloud" (also for
// a device that no longer exists). None when no move elsewhere waits.
Result<std::optional<std::string>> move_queued_elsewhere_in(core::db::Session& s, const Uuid& agent);

// The agent's pending in-place switch, if any.
Result<std::optional<InPlaceSwitch>> in_place_switch_in(core::db::Session& s, const Uuid& agent);
// The same for every listed agent that has one, in no particular order; one statement.
Result<std::vector<InPlaceSwitch>> in_place_switches_in(core::db::Session& s, const std::vector<Uuid>& agents);

}  // namespace nubo::runners
