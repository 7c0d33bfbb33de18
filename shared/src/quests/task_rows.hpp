#pragma once
// The two views of a quest row that the system passes around (TaskRef to change a quest, TaskBrief
// to list one) and the store reads that find quests: the row lock, the listings, the parts, the
// workspace quest, a new report's organisation and the quest of a pull request.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/milestones/milestones.hpp"
#include "shared/src/quests/decision_summary.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}
namespace nubo::reports {
struct NewReport;
}

namespace nubo::quests {

// What changing a quest needs to know of it.
struct TaskRef {
    Uuid id{};
    std::string title{};
    std::string status{};
    std::optional<Uuid> assigned_agent_id{};
    Uuid user_id{};
    std::optional<Uuid> assignee_user_id{};  // where the query reads it

    static TaskRef from_row(const core::db::Row& row);
    bool operator==(const TaskRef&) const = default;
};

// A quest as lists show it.
struct TaskBrief {
    Uuid id{};
    std::string title{};
    std::string status{};
    std::optional<std::string> repo{};
    std::optional<std::string> pr_url{};
    std::optional<Uuid> assigned_agent_id{};
    std::optional<Uuid> assignee_user_id{};
    std::optional<std::string> result_content{};
    std::optional<Timestamp> updated_at{};
    std::optional<Uuid> user_id{};
    bool plan_first = false;
    std::optional<std::int16_t> attempts{};
    bool plan_waiting = false;
    std::optional<std::string> pace{};
    std::vector<milestones::Milestone> milestones{};  // filled by callers that show them
    std::optional<DecisionSummary> decisions{};       // likewise

    // The first nine columns must be selected; the next five keep their defaults when they are not.
    static TaskBrief from_row(const core::db::Row& row);
    // Every key in field order; decisions only when present.
    void write_json(core::json::ObjectWriter& w) const;
};

// A direct part of a quest.
struct PartBrief {
    Uuid id{};
    std::string title{};
    std::string status{};
    std::optional<Uuid> assigned_agent_id{};
    std::optional<std::string> pr_url{};

    static PartBrief from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
};

// Locks the quest row until the caller's transaction ends; "task not found" without it.
Result<TaskRef> lock_task_in(core::db::Session& s, const Uuid& quest);

// The quests the person may see (their agents' quests, or unassigned quests they own or are
// assigned), newest change first.
Result<std::vector<TaskBrief>> owner_tasks_in(core::db::Session& s, const Uuid& person,
                                              const std::optional<Uuid>& agent, bool open_only, std::int64_t limit,
                                              const std::optional<Uuid>& org);
// The quests of one agent, or of everyone without one: no scoping by person or organisation.
Result<std::vector<TaskBrief>> agent_tasks_in(core::db::Session& s, const std::optional<Uuid>& agent, bool open_only,
                                              std::int64_t limit);
// The quest's direct parts, oldest first.
Result<std::vector<PartBrief>> quest_parts_in(core::db::Session& s, const Uuid& quest);
// The parent of a part, the quest itself otherwise; none unless the quest is the person's in
// that organisation.
Result<std::optional<Uuid>> workspace_task_id_in(core::db::Session& s, const Uuid& quest, const Uuid& person,
                                                 const Uuid& org);
// The organisation a new report belongs to: its agent's, its quest's, the owner's active one, the
// only one, the default one.
Result<std::optional<Uuid>> report_org_in(core::db::Session& s, const reports::NewReport& report);

// Where GitHub shows pull requests.
inline constexpr std::string_view kGithubWeb = "https://github.com";
// The newest quest of the organisation whose pull request is repo#number (the address compared
// ignoring case). The repository and the number are checked before any query.
Result<std::optional<Uuid>> quest_for_pr_in(core::db::Session& s, const std::optional<Uuid>& org,
                                            std::string_view repo, std::int64_t number);

}  // namespace nubo::quests
