#include "shared/src/context_budget/continuation.hpp"

#include "core/db/session.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/context_budget/context_budget.hpp"
#include "shared/src/conversations/memories.hpp"
#include "shared/src/runs/sessions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace nubo::context_budget {

namespace {

using core::db::Session;
using Kind = ContinuationReason::Kind;

constexpr std::int64_t kTurns = 6;
constexpr std::int64_t kSteps = 12;
constexpr std::int64_t kMessages = 8;

constexpr std::string_view kReviewNote =
    "[context recovered] An earlier pass of this review ran out of context. Start with `git diff --stat` against the "
    "base, then read the changes one file at a time and in ranges. Never print the whole diff at once.";

constexpr std::string_view kForkSize = "SELECT context_tokens FROM agent_sessions WHERE id = $1";

constexpr std::string_view kFirstReview = R"sql(
    SELECT prompt FROM session_runs
     WHERE session_id = $1 AND kind = 'review' AND retry_cause IS NULL AND nudge IS NULL
       AND (context_path IS NULL OR context_path <> 'checkpoint')
     ORDER BY created_at, id LIMIT 1)sql";

constexpr std::string_view kSessionRole = "SELECT role, backend, context_tokens FROM agent_sessions WHERE id = $1";

constexpr std::string_view kFirstTask = R"sql(
    SELECT prompt FROM session_runs
     WHERE session_id = $1 AND kind = 'task'
       AND (retry_cause IS NULL OR retry_cause NOT IN ('context_recovery', 'context_fresh'))
     ORDER BY created_at LIMIT 1)sql";

constexpr std::string_view kQuestText = "SELECT title, description FROM agent_tasks WHERE id = $1";

constexpr std::string_view kQuestRepo = "SELECT repo, branch FROM agent_tasks WHERE id = $1";

constexpr std::string_view kLastReport = R"sql(
    SELECT output FROM session_runs
     WHERE session_id = $1 AND id <> $2 AND status = 'completed' AND output LIKE '%<!-- report%'
     ORDER BY created_at DESC, id DESC LIMIT 1)sql";

constexpr std::string_view kRecentTurns = R"sql(
    SELECT prompt, output FROM session_runs
     WHERE session_id = $1 AND id <> $2 AND status = 'completed' AND prompt <> $3 AND output IS NOT NULL
     ORDER BY created_at DESC, id DESC LIMIT $4)sql";

constexpr std::string_view kPullRequest = R"sql(
    SELECT t.pr_url, t.status,
           (SELECT m.status FROM task_milestones m WHERE m.task_id = t.id AND m.kind = 'merge'
             ORDER BY m.updated_at DESC LIMIT 1) AS merge_status
      FROM agent_tasks t WHERE t.id = $1)sql";

constexpr std::string_view kPublished = R"sql(
    SELECT COUNT(*) FROM session_runs WHERE task_id = $1 AND kind = 'publish' AND status = 'completed')sql";

constexpr std::string_view kReportTitles =
    "SELECT title FROM world_reports WHERE task_id = $1 ORDER BY updated_at DESC LIMIT 4";

constexpr std::string_view kLastFinished = R"sql(
    SELECT id FROM session_runs
     WHERE session_id = $1 AND id <> $2 AND status IN ('completed', 'failed', 'timed_out')
     ORDER BY created_at DESC, id DESC LIMIT 1)sql";

constexpr std::string_view kToolSteps =
    "SELECT tool, body FROM session_run_events WHERE run_id = $1 AND kind = 'tool' ORDER BY id DESC LIMIT $2";

constexpr std::string_view kPosted = R"sql(
    SELECT id FROM agent_messages
     WHERE agent_id = $1 AND author_kind <> 'user'
       AND (run_id = $2 OR ($3::uuid IS NOT NULL AND meta->>'task_id' = $3::text))
     ORDER BY created_at DESC LIMIT $4)sql";

Result<std::optional<std::string>> quest_session_brief(Session& s, const Uuid& session, const Uuid& quest) {
    auto row = NUBO_TRY(s.query_opt(kSessionRole, session));
    if (row && row->get<std::string>("role") == "task") {
        if (auto first = NUBO_TRY(s.query_opt(kFirstTask, session)))
            return std::string(context::quest_brief(first->get<std::string>("prompt")));
    }
    auto quest_row = NUBO_TRY(s.query_opt(kQuestText, quest));
    if (!quest_row) return std::nullopt;
    return fmt::format("Task: {}\n{}", quest_row->get<std::string>("title"),
                       quest_row->get_opt<std::string>("description").value_or(""));
}

Result<void> fill_worktree(Session& s, Handoff& h, const runs::AgentSession& session, const Uuid& quest,
                           const Uuid& current) {
    auto repo = NUBO_TRY(s.query_opt(kQuestRepo, quest));
    std::string text = fmt::format(
        "The work so far is in this folder{}. Run git status and git log before you change anything.",
        session.working_dir ? fmt::format(" ({})", *session.working_dir) : std::string());
    if (repo) {
        if (auto name = repo->get_opt<std::string>("repo")) {
            auto branch = repo->get_opt<std::string>("branch");
            text += fmt::format("\nRepository: {}{}", *name, branch ? fmt::format(", branch {}", *branch) : "");
        }
    }
    h.worktree = std::move(text);
    if (auto last = NUBO_TRY(s.query_opt(kLastReport, session.id, current))) {
        auto output = last->get<std::string>("output");
        if (auto block = report_block(output)) h.last_report = std::string(*block);
    }
    return {};
}

Result<void> recent_turns(Session& s, Handoff& h, const Uuid& session, const Uuid& current) {
    auto rows = NUBO_TRY(s.query(kRecentTurns, session, current, std::string_view("/compact"), kTurns));
    for (const auto& row : rows) h.conversation.emplace_back(row.get<std::string>("prompt"), row.get<std::string>("output"));
    std::ranges::reverse(h.conversation);
    return {};
}

Result<void> fill_already_done(Session& s, Handoff& h, const runs::AgentSession& session, const RunFacts& run,
                               const ContinuationReason& reason) {
    auto quest = run.task_id ? run.task_id : session.task_id;
    if (quest) {
        if (auto pr = NUBO_TRY(s.query_opt(kPullRequest, *quest))) {
            if (auto url = pr->get_opt<std::string>("pr_url")) {
                auto merge = pr->get_opt<std::string>("merge_status");
                PrState state = merge == "done"     ? PrState::merged
                                : merge == "failed" ? PrState::closed
                                : pr->get<std::string>("status") == "done" ? PrState::merged
                                                                            : PrState::open;
                h.done.push_back(pr_line(*url, state));
            }
        }
        auto published = NUBO_TRY(s.query_scalar<std::int64_t>(kPublished, *quest));
        if (published > 0) h.done.push_back(fmt::format("Nubo already published this quest's work {} time(s).", published));
        for (const auto& row : NUBO_TRY(s.query(kReportTitles, *quest)))
            h.done.push_back("Report already written: " + row.get<std::string>("title"));
    }
    std::optional<Uuid> stepped = run.id;
    if (reason.kind == Kind::checkpoint) stepped = NUBO_TRY(s.query_opt(kLastFinished, session.id, run.id)).transform(
        [](const core::db::Row& row) { return row.get<Uuid>("id"); });
    if (stepped) {
        auto rows = NUBO_TRY(s.query(kToolSteps, *stepped, kSteps));
        for (const auto& row : rows) h.steps.push_back(step_line(row.get_opt<std::string>("tool"), row.get<std::string>("body")));
        std::ranges::reverse(h.steps);
    }
    auto posted = NUBO_TRY(s.query(kPosted, session.agent_id, stepped, quest, kMessages));
    for (const auto& row : posted) {
        auto hex = core::to_string(row.get<Uuid>("id"));
        std::erase(hex, '-');
        h.posted.push_back("msg:" + hex.substr(0, 8));
    }
    std::ranges::reverse(h.posted);
    return {};
}

}  // namespace

Result<std::string> continuation_in(Session& s, const ContinuationReason& reason, const agents::WorldAgent& agent,
                                    const runs::AgentSession& session, const RunFacts& run) {
    bool lost = reason.kind == Kind::lost_conversation;
    Handoff h;
    switch (reason.kind) {
        case Kind::checkpoint:
            h.head = checkpoint_intro(agent.name, session.backend, reason.tokens, reason.limit);
            break;
        case Kind::recovery: h.head = recovery_intro(agent.name, session.backend); break;
        case Kind::lost_conversation:
            h.head = NUBO_TRY(conversations::fresh_start_memory_in(
                s, agent, context::lost_intro(agent.name, session.backend, false)));
            break;
    }

    if (run.kind == "task" && run.fork_from) {
        auto size = NUBO_TRY(s.query_opt(kForkSize, *run.fork_from));
        if (!lost) {
            std::int64_t tokens = size ? size->get<std::int64_t>("context_tokens") : 0;
            h.head = NUBO_TRY(conversations::fresh_start_memory_in(
                s, agent, context::fresh_intro(agent.name, session.backend, true, tokens)));
        }
        h.first_brief = context::unforked(run.prompt);
    } else if (run.kind == "aside") {
        if (!lost)
            h.head = NUBO_TRY(conversations::fresh_start_memory_in(
                s, agent, context::fresh_intro(agent.name, session.backend, false, 0)));
        h.latest = {"Question:", run.prompt};
    } else if (run.kind == "review") {
        auto first = NUBO_TRY(s.query_opt(kFirstReview, session.id));
        if (!first || first->get<std::string>("prompt") == run.prompt) {
            h.first_brief = run.prompt;
        } else {
            h.first_brief = first->get<std::string>("prompt");
            h.latest = {"Latest request for this review:", run.prompt};
        }
        h.note = std::string(kReviewNote);
    } else if (run.task_id && (run.kind == "task" || run.kind == "followup") && session.role == "task") {
        if (!lost) h.head = NUBO_TRY(conversations::fresh_start_memory_in(s, agent, h.head));
        h.first_brief = NUBO_TRY(quest_session_brief(s, session.id, *run.task_id));
        NUBO_TRY(fill_worktree(s, h, session, *run.task_id, run.id));
        if (run.kind == "followup")
            h.latest = {"Latest follow-up for this quest:", run.prompt};
        else if (!run.retry_cause && !h.first_brief)
            h.first_brief = run.prompt;
    } else {
        NUBO_TRY(recent_turns(s, h, session.id, run.id));
        h.latest = {"Latest message:", run.prompt};
    }
    NUBO_TRY(fill_already_done(s, h, session, run, reason));
    return h.render();
}

}  // namespace nubo::context_budget
