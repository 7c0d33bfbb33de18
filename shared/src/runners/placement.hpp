#pragma once
// Where an agent runs: on the world worker ("the cloud") or on one of its owner's devices. A new
// agent goes to a device only while the world worker is away.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/runners/closed_task.hpp"
#include "shared/src/runners/runner_view.hpp"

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
namespace nubo::core::json {
class Reader;
class ObjectWriter;
}  // namespace nubo::core::json

namespace nubo::runners {

// The body that puts an agent on a device, or on none (the cloud). An array of the one value is
// read too.
struct AssignRunner {
    std::optional<Uuid> runner_id;

    static constexpr bool kReadsArrays = true;
    static AssignRunner read_json(core::json::Reader& r);
};

// Where an agent runs, as its placement routes answer: its device, or null.
struct AgentRunner {
    std::optional<RunnerView> runner;

    void write_json(core::json::ObjectWriter& w) const;
};

// How putting an agent on a device went. A database failure is the operation's error.
enum class AssignOutcome {
    assigned,          // there now, or there already
    agent_not_found,   // no such agent of the user
    runner_not_found,  // no such device of the user, or revoked
    handoff_required,  // the agent has a history, which a move must carry
};

// The application names of the world worker's database connections, the current and the older.
inline constexpr std::string_view kWorldWorkerApp = "nubo-world";
inline constexpr std::string_view kOlderWorldWorkerApp = "mirel-world";

// Whether a world worker is connected to this database now.
Result<bool> cloud_online_in(core::db::Session& s);

// Puts the user's agent on one of the user's devices, or on the cloud (none), when it is not there
// yet and has no history: no session with a back-end session, an active status or any run. Paused
// and offline devices are taken; the device stays locked against revocation until commit. Nothing
// else is written and no event appended.
Result<AssignOutcome> assign_agent_in(core::db::Session& s, const Uuid& agent, const Uuid& user,
                                      const std::optional<Uuid>& runner);

// Places a new agent on the best device of its owner that offers its back-end (live ones first,
// then the most recently seen) and appends agent.updated {runner_id, default_device: true}. None
// while the world worker is connected, when no device qualifies, or when the agent meanwhile got
// a device, a pending move or a history.
Result<std::optional<Uuid>> assign_default_runner_in(core::db::Session& s, const Uuid& agent);

// The device that should take a device-less agent: its owner's (a writer or an administrator),
// not revoked, listing the agent's back-end; live devices first, then the most recently seen. A
// paused or offline one when no live one qualifies; none when the agent has a device.
Result<std::optional<Uuid>> runner_for_stranded_in(core::db::Session& s, const Uuid& agent);

// The agent's device; none for an agent on the cloud or one that does not exist.
Result<std::optional<Uuid>> agent_device_in(core::db::Session& s, const Uuid& agent);

// Devices with waiting work: those of agents with a pending inbox item, and those with a queued
// run. Each once, in no particular order.
Result<std::vector<Uuid>> runners_with_waiting_work_in(core::db::Session& s);

// Unless the world worker is connected (then nothing), puts on the device, in one statement, the agents (every one, or only `agent`) of its owner that
// have no device and no move pending, wait with pending inbox items, have no history and run a
// back-end the device lists as installed; not on a paused or revoked device. The agents placed.
Result<std::vector<Uuid>> adopt_stranded_in(core::db::Session& s, const Uuid& runner_id,
                                            const std::optional<Uuid>& agent);
// The same, followed by agent.updated {runner_id, adopted: true} for each placed agent, each in its
// own transaction. The first failing append ends it; the placements stay.
core::Task<Result<std::vector<Uuid>>> adopt_stranded(const world::WorldStore& store, Uuid runner_id,
                                                     std::optional<Uuid> agent);

// The back-end sessions a device must keep: those of its agents (its owner's, and any placed on
// it) that are live, and those rewound sessions started from. Quick chats idle for a week and
// finished reviews and quests quiet for a day are let go. In no particular order.
Result<std::vector<std::string>> live_cli_sessions_in(core::db::Session& s, const Uuid& runner_id);

// The quest behind each folder prefix a device reports (the first 12 hexadecimal digits of the
// quest's id, any case; others skipped, at most 500 looked up), when exactly one quest of the
// device's has it. Prefixes come back in lower case.
Result<std::vector<PrefixMatch>> quests_by_prefix_in(core::db::Session& s, const Uuid& runner_id,
                                                     const std::vector<std::string>& prefixes);

}  // namespace nubo::runners
