#pragma once
// Runs of agent sessions: one piece of work handed to the back-end inside a session. The run
// records, and the operations that queue runs and keep them in order. A run is queued by
// inserting its row: the schema announces it (NOTIFY session_runs with the run's id and, when it
// has a device, runner_jobs with the device's id) when the inserting transaction commits.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/run_request/run_request.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}
namespace nubo::world {
class WorldStore;
}

namespace nubo::runs {

// One row of session_runs, its nineteen record columns in the order of the JSON form.
struct SessionRun {
    Uuid id{};
    Uuid session_id{};
    Uuid agent_id{};
    std::optional<Uuid> task_id{};
    std::string kind{};    // "turn", "task", "review", "aside", "followup", "publish", "direct", "quick", "action"
    std::string status{};  // "queued", "running", "completed", "failed", "timed_out" or "cancelled"
    std::optional<Uuid> fork_from{};  // the session whose back-end conversation it starts from
    std::string prompt{};
    std::optional<std::string> output{};
    std::optional<std::string> error{};
    std::int32_t timeout_secs = 3600;
    double cost_usd = 0;
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t output_tokens = 0;
    Timestamp created_at{};
    std::optional<Timestamp> started_at{};
    std::optional<Timestamp> finished_at{};
    std::optional<nlohmann::json> request{};  // may be left out of a query's columns

    static SessionRun from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// A run as the session views show it: the run, and whether a person may retry it now.
struct SessionRunView {
    SessionRun run{};
    bool retryable = false;
    std::optional<std::string> retry_mode{};  // "resume" or "restart"
    std::optional<Uuid> steered_into{};
    bool interrupt = false;
    std::optional<std::string> waiting_for{};  // "disk", for a queued run only

    // The run's nineteen members, then these five.
    void write_json(core::json::ObjectWriter& w) const;
};

// One row of session_run_events: what a run did, in the order of `id`.
struct RunEvent {
    std::int64_t id = 0;
    Uuid run_id{};
    std::string kind{};  // "tool", "result", "text", "error" or "tool_timing"
    std::optional<std::string> tool{};
    std::string body{};
    Timestamp created_at{};

    static RunEvent from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// The answer to a retry by hand.
struct RetriedRun {
    std::optional<SessionRun> run{};  // none when the retry queued no run
    std::string retry_mode{};         // "resume" or "restart"

    void write_json(core::json::ObjectWriter& w) const;
};

// The nineteen record columns, for RETURNING and SELECT lists over session_runs (unqualified).
extern const std::string_view kRunColumns;

struct NewRun {
    Uuid session_id{};
    Uuid agent_id{};
    std::optional<Uuid> task_id{};
    std::string kind{};
    std::string status = "queued";  // "running" counts the run as started now
    std::optional<Uuid> fork_from{};
    std::string prompt{};
    std::int32_t timeout_secs = 3600;
    std::optional<run_request::RunRequest> request{};
};

// What a copy of a run changes. The copy is queued in the source's session, with its quest,
// time limit and nudge.
struct RunCopy {
    std::optional<std::string> kind{};  // none: the source's
    std::optional<Uuid> fork_from{};    // never the source's
    std::string prompt{};
    std::optional<std::string> activity{};
    std::optional<std::string> retry_cause{};
    std::optional<Timestamp> not_before{};
    bool count_retry = false;  // raise the request's "retry" by one
};

Result<SessionRun> create_run_in(core::db::Session& s, const NewRun& run);
// The same insert on a connection of its own, outside any transaction.
core::Task<Result<SessionRun>> create_run(const world::WorldStore& store, NewRun run);
// Queues the copy and points the source's retried_as at it. No such source is an error.
Result<SessionRun> clone_run_in(core::db::Session& s, const Uuid& source, const RunCopy& copy);
Result<std::optional<SessionRun>> get_run_in(core::db::Session& s, const Uuid& run_id);
// The session's newest run of any kind and status.
Result<std::optional<Uuid>> last_run_id_in(core::db::Session& s, const Uuid& session_id);
// Sets the run's activity line and appends run.activity with it, together; nothing when the line
// was already the run's or the run is gone. The ids come from `run`, not from the database.
Result<void> set_run_activity_in(core::db::Session& s, const SessionRun& run, std::string_view activity);
// The output of the newest automatic review of the task session since its work last changed.
Result<std::optional<std::string>> latest_review_output_in(core::db::Session& s, const Uuid& task_session);

struct HaltedRuns {
    std::uint64_t cancelled = 0;       // queued runs now cancelled
    std::vector<Uuid> running{};       // left for the caller to stop, oldest first
};
// Cancels the quest's queued task, follow-up, review and publish runs with the error, and lists
// its running ones. Turns, asides and other kinds are never touched.
Result<HaltedRuns> halt_task_runs_in(core::db::Session& s, const Uuid& quest, std::string_view error);

// A fresh start for one back-end: the memory text its queued forks begin with instead.
struct ForkMemory {
    std::string memory{};
    std::string backend{};
};
// Turns the queued runs of these kinds that fork the session (quick chats of it without a
// conversation of their own included) into fresh starts: no fork, the memory of their session's
// back-end before the prompt.
Result<void> unfork_queued_runs_in(core::db::Session& s, const Uuid& session_id, const std::vector<std::string>& kinds,
                                   const std::vector<ForkMemory>& memories);

// The agent's newest `limit` runs across its sessions, newest first, without their requests.
Result<std::vector<SessionRun>> list_agent_runs_in(core::db::Session& s, const Uuid& agent_id, std::int64_t limit);

// A run's whole prompt and output.
struct RunText {
    std::string prompt{};
    std::optional<std::string> output{};
};
Result<std::optional<RunText>> run_text_in(core::db::Session& s, const Uuid& run_id);

// The run's first `limit` events after event `after` (none: from the start), by id.
Result<std::vector<RunEvent>> run_events_in(core::db::Session& s, const Uuid& run_id, const std::optional<std::int64_t>& after,
                                            std::int64_t limit);

// The agent whose run it is; none when there is no such run.
Result<std::optional<Uuid>> agent_of_run_in(core::db::Session& s, const Uuid& run_id);

}  // namespace nubo::runs
