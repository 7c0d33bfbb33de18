#pragma once
// A quest: one row of agent_tasks as a plain value, its JSON form (every key, in field order) and
// the name of the git branch an agent works it on.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::quests {

struct AgentTask {
    Uuid id{};
    Uuid user_id{};  // the owner; updates by field are restricted to them
    std::optional<Uuid> assignee_user_id{};
    std::string title{};
    std::optional<std::string> description{};
    std::optional<std::string> repo{};  // as written: owner/name or a GitHub address
    std::string kind{};
    std::optional<std::string> output_target{};  // a TaskOutputTarget text
    std::optional<std::string> output_ref{};
    std::optional<std::string> source{};
    std::optional<Uuid> parent_task_id{};
    std::optional<std::string> target_branch{};
    std::string status{};  // "todo", "planning", "plan_review", "in_progress", "review", "done", "failed", "cancelled"
    std::string priority{};
    float position = 0;
    std::optional<std::string> branch{};
    std::optional<std::string> pr_url{};
    std::optional<std::int32_t> pr_number{};
    std::optional<std::string> plan_content{};
    std::optional<std::string> result_content{};
    std::optional<std::string> feedback{};
    std::optional<Timestamp> not_before{};
    std::optional<std::string> agent_session_id{};  // the back-end's own session id, not ours
    std::optional<std::string> error_message{};
    std::optional<std::string> cli{};
    std::optional<std::string> model{};
    std::optional<std::int32_t> task_number{};
    double cost_usd = 0;
    std::optional<std::string> external_source{};
    std::optional<std::string> external_id{};
    std::optional<std::string> external_url{};
    std::optional<std::string> slack_channel{};
    std::optional<std::string> slack_thread_ts{};
    std::optional<Uuid> assigned_agent_id{};
    std::optional<Uuid> planner_agent_id{};
    std::optional<Uuid> implementer_agent_id{};
    std::optional<Uuid> reviewer_agent_id{};
    std::optional<nlohmann::json> orchestrator{};
    std::optional<nlohmann::json> policy_matches{};
    std::optional<Timestamp> created_at{};
    std::optional<Timestamp> updated_at{};
    std::optional<Timestamp> started_at{};
    std::optional<Timestamp> completed_at{};
    std::optional<std::int32_t> time_limit_secs{};
    std::optional<Uuid> org_id{};
    std::optional<nlohmann::json> past_prs{};

    // Every column up to completed_at must be there; the last three may be left out of the query.
    static AgentTask from_row(const core::db::Row& row);
    // All 46 keys in field order, empty fields as null.
    void write_json(core::json::ObjectWriter& w) const;
    std::string to_json() const;

    // "eng-42/fix-the-login-form" with an issue key in the title or description, else
    // "fix-the-login-form-" and the first 8 characters of the id ("task-" and those without words).
    std::string agent_branch_name() const;
};

// The quest's pull-request address; none without a quest or an address.
std::optional<std::string> pr_url_of(const std::optional<AgentTask>& quest);

// Where a quest's result goes.
enum class TaskOutputTarget { pr, linear_comment, linear_doc, slack_message, notification, none };
std::string_view as_str(TaskOutputTarget target);
// Exactly one of the six texts; the caller words the refusal.
std::optional<TaskOutputTarget> parse_output_target(std::string_view text);

// The summary of one configured repository (a row of repo_profiles).
struct RepoProfile {
    Uuid id{};
    Uuid user_id{};
    std::string repo{};
    std::string branch{};
    std::string status{};  // "pending", "onboarding", "ready", "failed" or "stale"
    std::optional<std::string> summary{};
    std::optional<nlohmann::json> profile_json{};
    std::optional<Timestamp> last_onboarded_at{};
    std::optional<std::string> last_commit_sha{};
    std::optional<std::string> error_message{};
    double cost_usd = 0;
    bool sync_issues = false;
    std::string webhook_status{};
    std::optional<std::string> webhook_error{};
    std::optional<std::string> webhook_url{};
    bool review_prs = false;
    std::optional<Uuid> review_agent_id{};
    std::optional<Timestamp> created_at{};
    std::optional<Timestamp> updated_at{};

    static RepoProfile from_row(const core::db::Row& row);
};

// The quest; none when no quest has that id.
Result<std::optional<AgentTask>> get_task_in(core::db::Session& s, const Uuid& id);

}  // namespace nubo::quests
