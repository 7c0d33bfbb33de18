#include "shared/src/runs/manual_retry.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/clarifications/run_handover.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace nubo::runs {

namespace {

using core::db::Session;

constexpr std::string_view kLockQuest = R"sql(
    SELECT t.id, t.status, t.pr_url FROM agent_tasks t
     WHERE t.id = (SELECT task_id FROM session_runs WHERE id = $1) FOR NO KEY UPDATE OF t)sql";
const std::string kLockRun = "SELECT " + std::string(kRunColumns) + " FROM session_runs WHERE id = $1 FOR UPDATE";
constexpr std::string_view kLockSession = R"sql(
    SELECT id, role, status, working_dir, cli_session_id, parent_session_id, created_at
      FROM agent_sessions WHERE id = $1 FOR UPDATE)sql";
constexpr std::string_view kNewerRun = R"sql(
    SELECT EXISTS(SELECT 1 FROM session_runs o, session_runs r
                   WHERE r.id = $1 AND o.session_id = r.session_id AND (o.created_at, o.id) > (r.created_at, r.id)))sql";
constexpr std::string_view kActiveWork = R"sql(
    SELECT EXISTS(SELECT 1 FROM session_runs
                   WHERE status IN ('queued', 'running') AND (session_id = $1 OR ($2::uuid IS NOT NULL AND task_id = $2))))sql";
constexpr std::string_view kNewerAttempt = R"sql(
    SELECT EXISTS(SELECT 1 FROM agent_sessions o, agent_sessions s
                   WHERE s.id = $1 AND o.task_id = $2 AND o.role = s.role AND (o.created_at, o.id) > (s.created_at, s.id)))sql";
constexpr std::string_view kScheduledTurn =
    "SELECT EXISTS(SELECT 1 FROM agent_inbox WHERE agent_id = $1 AND status IN ('pending', 'processing'))";
constexpr std::string_view kRetriedTurn = R"sql(
    SELECT EXISTS(SELECT 1 FROM world_events
                   WHERE type = 'message.created' AND run_id = $1 AND payload->>'retry' = 'true'))sql";
constexpr std::string_view kInsertMessage = R"sql(
    INSERT INTO agent_messages (agent_id, author_kind, author_user_id, body, session_id, run_id)
    VALUES ($1, 'user', $2, $3, $4, $5) RETURNING id)sql";
constexpr std::string_view kReopenSession =
    "UPDATE agent_sessions SET status = 'active', updated_at = NOW() WHERE id = $1";
constexpr std::string_view kReopenReviewed =
    "UPDATE agent_sessions SET status = 'completed', updated_at = NOW() WHERE id = $1 AND role = 'task'";
constexpr std::string_view kReopenQuest =
    "UPDATE agent_tasks SET status = 'in_progress', error_message = NULL WHERE id = $1";

constexpr std::string_view kTurnRetryHead =
    "[retry failed turn]\nResume this failed turn from your saved conversation. Inspect current state first and do "
    "not repeat side effects that already completed.\n\nPrevious input:\n";
constexpr std::string_view kRunRetryTail =
    "\n\n[retry]\nContinue from the saved conversation and quest folder. Inspect existing work first and do not "
    "repeat side effects that already completed.";

Error refused(std::string_view sentence) { return Error::refusal(std::string(sentence)); }

std::string text_id(const Uuid& id) { return core::to_string(id); }

struct Quest {
    Uuid id;
    std::string status;
    bool has_pr;
};

Result<std::optional<RetriedRun>> retry_turn_in(Session& s, const SessionRun& run, const std::string& role,
                                                const Uuid& user, std::string mode) {
    if (role != "main" || core::text::trim(run.prompt) == "/compact")
        return std::unexpected(refused("this main session run cannot be retried"));
    if (NUBO_TRY(s.query_scalar<bool>(kScheduledTurn, run.agent_id)))
        return std::unexpected(refused("this turn is already scheduled to retry"));
    if (NUBO_TRY(s.query_scalar<bool>(kRetriedTurn, run.id)))
        return std::unexpected(refused("this run has already been retried"));
    auto body = std::string(kTurnRetryHead) + run.prompt;
    auto message = NUBO_TRY(s.query_scalar<Uuid>(kInsertMessage, run.agent_id, user, body, run.session_id, run.id));
    auto event = events::NewEvent::make("message.created");
    event.agent_id = run.agent_id;
    event.session_id = run.session_id;
    event.run_id = run.id;
    event.actor_user_id = user;
    event.payload = {{"message_id", text_id(message)},
                     {"author", "user"},
                     {"author_kind", "user"},
                     {"body", body},
                     {"retry", true}};
    NUBO_TRY(events::emit_in(s, event, events::InboxRequest{run.agent_id, "message"}));
    return std::optional<RetriedRun>(RetriedRun{.run = std::nullopt, .retry_mode = std::move(mode)});
}

}  // namespace

Result<std::optional<RetriedRun>> retry_run_in(Session& s, const Uuid& run_id, const Uuid& user) {
    auto quest_row = NUBO_TRY(s.query_opt(kLockQuest, run_id));
    auto run_row = NUBO_TRY(s.query_opt(kLockRun, run_id));
    if (!run_row) return std::optional<RetriedRun>{};
    auto run = SessionRun::from_row(*run_row);
    auto session = NUBO_TRY(s.query_opt(kLockSession, run.session_id));
    if (!session) return std::unexpected(refused("session no longer exists"));
    if (run.status != "failed" && run.status != "timed_out")
        return std::unexpected(refused("only failed or timed out runs can be retried"));
    const auto role = session->get<std::string>("role");
    const auto status = session->get<std::string>("status");
    if (status == "archived") return std::unexpected(refused("archived sessions cannot be retried"));
    auto folder = session->get<std::optional<std::string>>("working_dir");
    if (!folder || core::text::trim(*folder).empty())
        return std::unexpected(refused("the saved quest folder is missing"));
    if (NUBO_TRY(s.query_scalar<bool>(kNewerRun, run.id)))
        return std::unexpected(refused("a newer run already exists for this session"));
    std::optional<Quest> quest;
    if (run.task_id) {
        if (!quest_row || quest_row->get<Uuid>("id") != *run.task_id)
            return std::unexpected(refused("the linked quest no longer exists"));
        quest = Quest{*run.task_id, quest_row->get<std::string>("status"),
                      quest_row->get<std::optional<std::string>>("pr_url").has_value()};
    }
    if (NUBO_TRY(s.query_scalar<bool>(kActiveWork, run.session_id, run.task_id)))
        return std::unexpected(refused("this work already has an active run"));
    if (quest && (role == "review" || role == "task") &&
        NUBO_TRY(s.query_scalar<bool>(kNewerAttempt, run.session_id, quest->id)))
        return std::unexpected(refused("a newer attempt replaced this session"));
    const bool resume = session->get<std::optional<std::string>>("cli_session_id").has_value();
    std::string mode = resume ? "resume" : "restart";

    if (run.kind == "turn") return retry_turn_in(s, run, role, user, std::move(mode));
    const bool quest_failed = quest && quest->status == "failed";
    if (run.kind == "task") {
        if (!quest) return std::unexpected(refused("task runs need a linked quest"));
        if (role != "task" || status != "failed" || !quest_failed || quest->has_pr)
            return std::unexpected(refused("this task attempt is no longer retryable"));
        NUBO_TRY(s.exec(kReopenSession, run.session_id));
        NUBO_TRY(s.exec(kReopenQuest, quest->id));
    } else if (run.kind == "aside") {
        if (role != "aside" || status != "failed") return std::unexpected(refused("this aside is no longer retryable"));
        NUBO_TRY(s.exec(kReopenSession, run.session_id));
    } else if (run.kind == "review") {
        constexpr std::string_view kReviewGone = "this review attempt is no longer retryable";
        if (role != "review" || status != "failed") return std::unexpected(refused(kReviewGone));
        const bool manual = run.request && run.request->is_object() && run.request->value("manual", false) == true;
        NUBO_TRY(s.exec(kReopenSession, run.session_id));
        if (!manual) {
            if (!quest) return std::unexpected(refused("automatic reviews need a linked quest"));
            if (!quest_failed) return std::unexpected(refused(kReviewGone));
            auto reviewed = session->get<std::optional<Uuid>>("parent_session_id");
            if (!reviewed || NUBO_TRY(s.exec(kReopenReviewed, *reviewed)) != 1)
                return std::unexpected(refused("the reviewed task session is missing"));
            NUBO_TRY(s.exec(kReopenQuest, quest->id));
        }
    } else if (run.kind == "followup") {
        constexpr std::string_view kFollowupGone = "this follow-up is no longer retryable";
        if (status == "completed") {
            if (role != "task" && role != "review") return std::unexpected(refused(kFollowupGone));
        } else if (status == "failed") {
            if (role != "task" || !quest_failed) return std::unexpected(refused(kFollowupGone));
            NUBO_TRY(s.exec(kReopenSession, run.session_id));
            NUBO_TRY(s.exec(kReopenQuest, quest->id));
        } else {
            return std::unexpected(refused(kFollowupGone));
        }
    } else {
        return std::unexpected(refused("this run type cannot be retried"));
    }

    RunCopy copy;
    copy.prompt = run.prompt + std::string(kRunRetryTail);
    if (!resume) copy.fork_from = run.fork_from;
    copy.count_retry = true;
    auto next = NUBO_TRY(clone_run_in(s, run.id, copy));
    NUBO_TRY(clarifications::transfer_clarification_resources_in(s, run.id, next.id, false));
    return std::optional<RetriedRun>(RetriedRun{.run = std::move(next), .retry_mode = std::move(mode)});
}

}  // namespace nubo::runs
