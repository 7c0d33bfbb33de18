#include "shared/src/quests/attempt_results.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace nubo::quests {

namespace {

constexpr std::string_view kQuestOfSession = "SELECT task_id FROM agent_sessions WHERE id = $1";
constexpr std::string_view kLockQuest = "SELECT id FROM agent_tasks WHERE id = $1 FOR NO KEY UPDATE";
constexpr std::string_view kEndAttempt = R"sql(
    UPDATE agent_sessions SET attempt_state = CASE WHEN $2 THEN 'finished' ELSE 'failed' END, updated_at = NOW()
     WHERE id = $1 AND attempt_state = 'running')sql";
constexpr std::string_view kAttempts = R"sql(
    SELECT id, attempt_state FROM agent_sessions
     WHERE task_id = $1 AND attempt IS NOT NULL AND attempt_state IN ('running', 'finished', 'failed')
     ORDER BY attempt)sql";

constexpr std::string_view kSummaries = R"sql(
    SELECT summary FROM agent_sessions
     WHERE task_id = $1 AND role = 'task' AND summary IS NOT NULL AND BTRIM(summary) <> ''
     ORDER BY updated_at DESC, created_at DESC LIMIT 12)sql";
constexpr std::string_view kQuestTrail = "SELECT pr_url, branch, error_message FROM agent_tasks WHERE id = $1";

constexpr std::string_view kHandoffIntro =
    "[earlier work on this quest]\nThis quest was worked on before and its earlier session is gone. The branch and "
    "worktree are kept, so pick up from there instead of starting over. Check git status and git log first, then "
    "carry on from the last report below.";
constexpr std::size_t kHandoffChars = 1500;
constexpr std::size_t kMaxFollowups = 6;

// Trimmed and cut to the hand-off's length; none when blank.
std::optional<std::string> handoff_field(std::string_view text) {
    auto t = core::text::trim(text);
    if (t.empty()) return std::nullopt;
    return std::string(core::text::first_chars(t, kHandoffChars));
}

std::optional<std::string> string_at(const nlohmann::json& report, const char* key) {
    auto it = report.find(key);
    if (it == report.end() || !it->is_string()) return std::nullopt;
    return handoff_field(it->get_ref<const std::string&>());
}

bool has_text(const std::optional<std::string>& value) { return value && !core::text::is_blank(*value); }

}  // namespace

Result<AttemptsOutcome> finish_attempt_in(core::db::Session& s, const Uuid& session, bool finished) {
    auto row = NUBO_TRY(s.query_opt(kQuestOfSession, session));
    if (!row) return AttemptsOutcome{};
    auto quest = row->get_opt<Uuid>("task_id");
    if (!quest) return AttemptsOutcome{};
    NUBO_TRY(s.query(kLockQuest, *quest));
    if (NUBO_TRY(s.exec(kEndAttempt, session, finished)) == 0) return AttemptsOutcome{};
    std::vector<std::pair<Uuid, std::string>> attempts;
    for (const auto& r : NUBO_TRY(s.query(kAttempts, *quest)))
        attempts.emplace_back(r.get<Uuid>("id"), r.get<std::string>("attempt_state"));
    return attempts_outcome(attempts);
}

std::string handoff_text(const std::optional<std::string>& last_report, const std::optional<std::string>& stop_reason,
                         const std::optional<std::string>& pr_url, const std::optional<std::string>& branch) {
    std::vector<std::string> lines{std::string(kHandoffIntro)};
    if (last_report) {
        auto report = nlohmann::json::parse(*last_report, nullptr, false);
        if (report.is_object()) {
            auto status = string_at(report, "status");
            auto summary = string_at(report, "summary");
            if (status && summary) lines.push_back(fmt::format("Last report ({}): {}", *status, *summary));
            else if (status) lines.push_back(fmt::format("Last report status: {}", *status));
            else if (summary) lines.push_back(fmt::format("Last report: {}", *summary));
            if (auto f = report.find("followups"); f != report.end() && f->is_array()) {
                std::vector<std::string> left;
                for (const auto& item : *f) {
                    if (!item.is_string()) continue;
                    if (left.size() == kMaxFollowups) break;
                    left.push_back(fmt::format("- {}", core::text::trim(item.get_ref<const std::string&>())));
                }
                if (!left.empty()) lines.push_back(fmt::format("Left undone:\n{}", fmt::join(left, "\n")));
            }
        }
    }
    if (stop_reason) {
        if (auto why = handoff_field(*stop_reason)) lines.push_back(fmt::format("Why it stopped: {}", *why));
    }
    if (has_text(branch)) lines.push_back(fmt::format("Branch: {}", *branch));
    if (has_text(pr_url)) lines.push_back(fmt::format("Pull request: {}", *pr_url));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

Result<std::optional<std::string>> quest_handoff_in(core::db::Session& s, const Uuid& quest) {
    std::optional<std::string> report, reason;
    for (const auto& row : NUBO_TRY(s.query(kSummaries, quest))) {
        auto summary = row.get<std::string>("summary");
        if (is_report(summary)) {
            if (!report) report = std::move(summary);
        } else if (!reason) {
            reason = std::move(summary);
        }
    }
    std::optional<std::string> pr_url, branch, error;
    if (auto trail = NUBO_TRY(s.query_opt(kQuestTrail, quest))) {
        pr_url = trail->get_opt<std::string>("pr_url");
        branch = trail->get_opt<std::string>("branch");
        error = trail->get_opt<std::string>("error_message");
    }
    if (!reason) reason = error;
    if (!report && !reason) return std::optional<std::string>{};
    return std::optional(handoff_text(report, reason, pr_url, branch));
}

}  // namespace nubo::quests
