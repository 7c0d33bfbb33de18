#include "shared/src/runs/manual_review.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/run_request/run_request.hpp"
#include "shared/src/runs/sessions.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace nubo::runs {

namespace {

// The shared lock keeps the agent's reviewer setting as read until the review is queued.
constexpr std::string_view kAgentReviewer = "SELECT reviewer FROM agent_profiles WHERE id = $1 FOR SHARE";
// Concurrent requests for one session take their turns here.
constexpr std::string_view kLockSession = "SELECT * FROM agent_sessions WHERE id = $1 FOR UPDATE";

constexpr std::string_view kNewSession = R"sql(
    INSERT INTO agent_sessions (agent_id, role, backend, model, parent_session_id, task_id, working_dir,
                                usage_baseline, asked_by)
    VALUES ($1, 'review', $2, $3, $4, $5, $6, '{}'::jsonb, $7)
    RETURNING id)sql";

const std::string& new_run_sql() {
    static const std::string sql =
        "INSERT INTO session_runs (session_id, agent_id, task_id, kind, status, prompt, timeout_secs, request)"
        " VALUES ($1, $2, $3, 'review', 'queued', $4, 3600, $5) RETURNING " +
        std::string(kRunColumns);
    return sql;
}

constexpr std::string_view kNotFound = "session not found";
constexpr std::string_view kNotTask = "only task sessions can be reviewed";
constexpr std::string_view kNoFolder =
    "that session has no saved quest folder to review. Resume the quest with start_task, then review its new session";
constexpr std::string_view kNoTask = "that session has no task";

constexpr std::string_view kOpening =
    "You are an independent reviewer. Another session did the work in this quest folder and you have no stake in it.";
constexpr std::string_view kInspect =
    "Inspect the changes (git status and git diff if this is a repository, otherwise read the files). Look only for "
    "substantive problems: bugs, missing pieces, security, broken builds or tests. Do not edit files.";
constexpr std::string_view kVerdict =
    "<!-- verdict\n"
    R"({"verdict": "approve" | "changes", "summary": "...", "findings": [{"severity": "high|medium|low", "path": "...", "issue": "..."}]})"
    "\nverdict -->";

}  // namespace

std::string review_prompt(const std::optional<std::string>& focus) {
    std::string out(kOpening);
    if (focus) out += "\nFocus especially on: " + *focus + "\n";
    out += "\n";
    out += kInspect;
    out += "\n\nEnd with:\n";
    out += kVerdict;
    return out;
}

Result<SessionRun> request_review_in(core::db::Session& s, const ReviewAsk& ask) {
    auto agent_row = NUBO_TRY(s.query_one(kAgentReviewer, ask.agent_id));
    auto agent_reviewer = agent_row.get_opt<nlohmann::json>("reviewer");
    auto row = NUBO_TRY(s.query_opt(kLockSession, ask.session_id));
    if (!row) return std::unexpected(Error::refusal(std::string(kNotFound)));
    auto session = AgentSession::from_row(*row);
    if (session.role != "task") return std::unexpected(Error::refusal(std::string(kNotTask)));
    if (!session.working_dir || core::text::is_blank(*session.working_dir))
        return std::unexpected(Error::refusal(std::string(kNoFolder)));
    if (!session.task_id) return std::unexpected(Error::refusal(std::string(kNoTask)));

    Reviewer reviewer;
    if (ask.typed) {
        reviewer = {ask.typed->cli.value_or(session.backend), ask.typed->model};
    } else if (ask.reviewer_agent) {
        reviewer = *ask.reviewer_agent;
    } else if (session.reviewer || agent_reviewer || !ask.suggested) {
        reviewer = session.review_target(agent_reviewer);
    } else {
        reviewer = *ask.suggested;
    }
    nlohmann::json asked_by = {{"manual", true},
                               {"agent_id", core::to_string(session.agent_id)},
                               {"reviewer", ask.reviewer_name.value_or(reviewer.first + " " + reviewer.second)}};
    auto review = NUBO_TRY(s.query_one(kNewSession, session.agent_id, reviewer.first, reviewer.second, session.id,
                                       session.task_id, session.working_dir, asked_by));
    auto request = run_request::RunRequest::review(ask.focus).value();
    auto run = NUBO_TRY(s.query_one(new_run_sql(), review.get<Uuid>("id"), session.agent_id, session.task_id,
                                    review_prompt(ask.focus), request));
    return SessionRun::from_row(run);
}

}  // namespace nubo::runs
