#include "shared/src/runs/nudges.hpp"

#include "core/db/session.hpp"
#include "shared/src/quests/phases.hpp"

#include <string_view>
#include <vector>

namespace nubo::runs {

namespace {

constexpr std::string_view kFirstReportReminder =
    "[report missing]\n"
    "Your last message ended without the report block, so the Nubo cannot tell whether this quest is "
    "finished. Do not start over and do not redo finished steps. If you started any command in the "
    "background, wait for it to finish and read its output. If the work is not finished, keep going from "
    "where you stopped. When it is finished, or you are blocked, end your final message with the report "
    "block in exactly this form (an HTML comment holding one JSON object, not a markdown section or a "
    "YAML code fence), with status done or blocked and the other fields from the task prompt:\n"
    "<!-- report\n"
    "{\"status\": \"done\", \"summary\": \"What you did in 2-4 sentences\", \"pr_title\": \"...\", "
    "\"commit_message\": \"...\", \"checks\": [{\"check\": \"...\", \"how\": \"...\", \"result\": \"pass\"}], "
    "\"milestones_done\": [1, 2]}\n"
    "report -->";

constexpr std::string_view kLastReportReminder =
    "[report missing]\n"
    "This is the last reminder: your last two messages ended without the report block. Do not run any "
    "more commands and do not redo any work. Reply now with only the report block, in exactly this form "
    "(an HTML comment holding one JSON object, not a markdown section or a YAML code fence). Say plainly "
    "in the summary what is finished and what is not, and use status done only when every check passed, "
    "otherwise blocked:\n"
    "<!-- report\n"
    "{\"status\": \"blocked\", \"summary\": \"What is finished and what is not, in 2-4 sentences\", \"pr_title\": "
    "\"...\", \"commit_message\": \"...\", \"checks\": [{\"check\": \"...\", \"how\": \"...\", \"result\": \"pass\"}], "
    "\"milestones_done\": [1, 2]}\n"
    "report -->";

constexpr std::string_view kVerdictReminder =
    "[verdict missing]\n"
    "Your last message ended without the verdict block, so the author cannot tell whether the work "
    "passed. Do not start the review over. If you started any command in the background, wait for it to "
    "finish and read its output. Then end your final message with the verdict block in exactly this form "
    "(an HTML comment holding one JSON object):\n"
    "<!-- verdict\n"
    "{\"verdict\": \"approve\" | \"changes\", \"summary\": \"...\", \"findings\": [{\"severity\": \"high|medium|low\", "
    "\"path\": \"...\", \"issue\": \"...\"}]}\n"
    "verdict -->";

struct Rule {
    std::string_view name;  // the nudge column
    std::string_view role;  // of the session
    std::vector<std::string> counted_kinds;
    std::string_view kind;  // of the reminder run
    std::string_view activity;
    std::int64_t reminders;
};

const Rule kReport{"report", "task", {"task", "followup"}, "followup", "Writing up the report", 2};
const Rule kVerdict{"verdict", "review", {"review"}, "review", "Waiting for the review verdict", 1};

constexpr std::int32_t kReminderTimeoutSecs = 3600;

constexpr std::string_view kLockSession =
    "SELECT agent_id, task_id FROM agent_sessions WHERE id = $1 AND role = $2 FOR UPDATE";

// Reminders count from the newest ordinary run of the block's kinds on; a reminder that was itself
// retried does not count.
constexpr std::string_view kCounts = R"sql(
    SELECT (SELECT COUNT(*) FROM session_runs
             WHERE session_id = $1 AND kind = ANY($2) AND status IN ('queued', 'running') AND id <> $3) AS busy,
           (SELECT COUNT(*) FROM session_runs r
             WHERE r.session_id = $1 AND r.kind = ANY($2) AND r.nudge = $4 AND r.retry_cause IS NULL
               AND r.created_at >= COALESCE((SELECT MAX(o.created_at) FROM session_runs o
                                              WHERE o.session_id = $1 AND o.kind = ANY($2) AND o.nudge IS NULL),
                                            '-infinity')) AS reminders)sql";

constexpr std::string_view kInsertReminder = R"sql(
    INSERT INTO session_runs (session_id, agent_id, task_id, kind, status, prompt, timeout_secs, activity, nudge)
    VALUES ($1, $2, $3, $4, 'queued', $5, $6, $7, $8)
    RETURNING id)sql";

constexpr std::string_view kReactivate =
    "UPDATE agent_sessions SET status = 'active', updated_at = NOW() WHERE id = $1";

std::string_view standard_prompt(Nudge nudge, std::int64_t earlier) {
    if (nudge == Nudge::verdict) return kVerdictReminder;
    return earlier == 0 ? kFirstReportReminder : kLastReportReminder;
}

}  // namespace

Result<NudgeOutcome> nudge_missing_with_in(core::db::Session& s, const Uuid& session_id, Nudge nudge,
                                           const std::optional<std::string>& prompt, bool prework,
                                           const Uuid& ended_run) {
    using Kind = NudgeOutcome::Kind;
    const Rule& rule = nudge == Nudge::report ? kReport : kVerdict;
    auto session = NUBO_TRY(s.query_opt(kLockSession, session_id, rule.role));
    if (!session) return NudgeOutcome{Kind::exhausted};
    if (prework && !NUBO_TRY(quests::owns_single_prework_in(s, session_id, ended_run))) return NudgeOutcome{Kind::busy};

    auto counts = NUBO_TRY(s.query_one(kCounts, session_id, rule.counted_kinds, ended_run, rule.name));
    if (counts.get<std::int64_t>("busy") > 0) return NudgeOutcome{Kind::busy};
    auto earlier = counts.get<std::int64_t>("reminders");
    if (earlier >= rule.reminders) return NudgeOutcome{Kind::exhausted};

    std::string_view text = prompt ? std::string_view(*prompt) : standard_prompt(nudge, earlier);
    auto run = NUBO_TRY(s.query_scalar<Uuid>(kInsertReminder, session_id, session->get<Uuid>("agent_id"),
                                             session->get_opt<Uuid>("task_id"), rule.kind, text,
                                             kReminderTimeoutSecs, rule.activity, rule.name));
    if (nudge == Nudge::verdict) NUBO_TRY(s.exec(kReactivate, session_id));
    return NudgeOutcome{Kind::nudged, run};
}

}  // namespace nubo::runs
