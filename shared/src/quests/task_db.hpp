#pragma once
// The task database: the operations on quest rows (agent_tasks) and their log lines (agent_logs)
// that both programs share. A cheap handle over the pool, copied freely.
#include "core/db/pool.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/quests/choice.hpp"
#include "shared/src/quests/task.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

// A quest created by an agent's tool or an outside tracker.
struct NewTask {
    Uuid user_id{};
    std::string title{};
    std::optional<std::string> description{};
    std::optional<std::string> repo{};
    std::string priority = "medium";
    std::optional<std::string> cli{};
    std::optional<std::string> model{};
    std::optional<Uuid> assignee_user_id{};
    std::optional<Uuid> assigned_agent_id{};
    std::optional<std::string> external_source{};
    std::optional<std::string> external_id{};
    std::optional<std::string> external_url{};
    std::optional<Uuid> planner_agent_id{};
    std::optional<Uuid> implementer_agent_id{};
    std::optional<Uuid> reviewer_agent_id{};
    std::optional<std::string> kind{};           // "code" when none
    std::optional<std::string> output_target{};  // "none" when none
    std::optional<nlohmann::json> orchestrator{};
    std::optional<std::string> source{};
};

// The refusals of a quest update, whose texts reach people and agents as they are.
enum class UpdateTaskError { InvalidPullRequest, PullRequestConflict, InvalidSettings };
std::string_view text_of(UpdateTaskError error);

// Whether an update map names a column or a pull request, i.e. has something for the update to do.
bool names_a_change(const nlohmann::json& updates);

// What an update does to the quest's time limit.
struct TimeLimitChange {
    enum class Kind { keep, clear, set };
    Kind kind = Kind::keep;
    std::int64_t minutes = 0;

    static TimeLimitChange keep() { return {}; }
    static TimeLimitChange clear() { return {Kind::clear, 0}; }
    static TimeLimitChange set(std::int64_t minutes) { return {Kind::set, minutes}; }
};

// The number of quests changed (0 or 1), or the refusal; the outer error is a database failure.
using UpdateOutcome = std::expected<std::uint64_t, UpdateTaskError>;

// What update_status_in did: whether the status was written, and the agents whose waiting may
// have ended with the quest's close (for clear_clarification_waiting after the commit).
struct StatusWrite {
    bool written = false;
    std::vector<Uuid> settled_agents{};
};

class Database {
public:
    // While shared_workspace is set, unassigned quests of the default organisation count as every
    // caller's own in the quest routes. nubo-api opens it off.
    explicit Database(core::db::Pool pool, bool shared_workspace = false)
        : pool_(std::move(pool)), shared_workspace_(shared_workspace) {}

    const core::db::Pool& pool() const { return pool_; }
    bool shared_workspace() const { return shared_workspace_; }

    // None when no quest has the id. No access check: callers check the fields themselves.
    core::Task<Result<std::optional<AgentTask>>> get_task(Uuid id) const;
    core::Task<Result<std::optional<AgentTask>>> find_task_by_external(std::string source, std::string id) const;
    // The built-in local user when it exists, else any user; none without users.
    core::Task<Result<std::optional<Uuid>>> first_user_id() const;
    core::Task<Result<void>> insert_log(Uuid quest, std::string phase, std::string message, std::string log_type,
                                        std::optional<nlohmann::json> metadata) const;
    core::Task<Result<AgentTask>> create_task_full(NewTask task) const;
    // The person's quests (everybody's in a shared workspace) that did not come from a chat: by
    // priority, urgent first and unknown priorities last, then oldest first.
    core::Task<Result<std::vector<AgentTask>>> list_tasks_for_user(Uuid user) const;
    // Cancelled is final and done can only be written again; closing settles what waited on the
    // quest. True when the status was written.
    core::Task<Result<bool>> update_status(Uuid id, std::string status) const;

    // Field updates of the owner's quest (any quest in a shared workspace); unknown keys are
    // ignored. 0 when nothing was to be done or the quest is not the user's.
    core::Task<Result<UpdateOutcome>> update_task(Uuid id, Uuid user, nlohmann::json updates) const;
    // The same with a pull request (pr_url and pr_number in the updates), a time limit and quest
    // options, all in one transaction.
    core::Task<Result<UpdateOutcome>> update_task_with_settings(Uuid id, Uuid user, nlohmann::json updates,
                                                                TimeLimitChange limit,
                                                                std::optional<ValidChoice> choice) const;

    // Deletes the quest and all its parts in one transaction, each closed first (its clarifications
    // settled, its waiting work put away). False when there is no such quest or the caller may not
    // delete it: only its own person, or anybody in a shared workspace for an unheld quest of the
    // default organisation. A quest without organisation is an error.
    core::Task<Result<bool>> delete_task(Uuid id, Uuid user) const;

private:
    core::db::Pool pool_;
    bool shared_workspace_ = false;
};

Result<std::optional<AgentTask>> find_task_by_external_in(core::db::Session& s, std::string_view source,
                                                          std::string_view id);
Result<std::optional<Uuid>> first_user_id_in(core::db::Session& s);
Result<void> insert_log_in(core::db::Session& s, const Uuid& quest, std::string_view phase, std::string_view message,
                           std::string_view log_type, const std::optional<nlohmann::json>& metadata);
Result<AgentTask> create_task_full_in(core::db::Session& s, const NewTask& task);
// Locks the quest row; run it in a transaction of its own.
Result<StatusWrite> update_status_in(core::db::Session& s, const Uuid& id, std::string_view status);

// A quest's time limit and options without column changes and without an owner check (callers
// check access): the limit refused outside 5 to 1440 minutes, the options by their rules. Run it
// in a transaction, so that a refusal of either leaves both unchanged.
Result<void> set_task_settings_in(core::db::Session& s, const Uuid& id, const TimeLimitChange& limit,
                                  const std::optional<ValidChoice>& choice);

// Records the quest's pull request unless it is cancelled or holds another one (the address
// compared ignoring case), keeping stored values; with to_review a quest that had none and is
// not finished moves to "review". Arms the merge milestones. True when the quest took it.
Result<bool> set_pr_in(core::db::Session& s, const Uuid& quest, std::string_view url, std::int32_t number,
                       bool to_review);

}  // namespace nubo::quests
