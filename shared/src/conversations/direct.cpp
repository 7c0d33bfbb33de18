#include "shared/src/conversations/direct.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "core/log/log.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/clarifications/run_handover.hpp"
#include "shared/src/conversations/asides.hpp"
#include "shared/src/plans/plan_decisions.hpp"
#include "shared/src/plans/plan_posting.hpp"
#include "shared/src/prework/texts.hpp"
#include "shared/src/quests/phases.hpp"
#include "shared/src/quests/quest_closure.hpp"
#include "shared/src/run_request/run_request.hpp"
#include "shared/src/world/store.hpp"

#include <fmt/format.h>
#include "shared/src/quests/time_limit.hpp"
#include "shared/src/roster/direct_key.hpp"

namespace nubo::conversations {

namespace {

using nlohmann::json;

constexpr std::string_view kAgentPair = "SELECT cli, model FROM agent_profiles WHERE id = $1";
constexpr std::string_view kLockSession = "SELECT status FROM agent_sessions WHERE id = $1 FOR UPDATE";
constexpr std::string_view kQueueDirect = R"sql(
    INSERT INTO session_runs (session_id, agent_id, kind, status, prompt, timeout_secs, interrupt)
    VALUES ($1, $2, 'direct', 'queued', $3, $4, $5)
    RETURNING )sql";
constexpr std::string_view kActivate = "UPDATE agent_sessions SET status = 'active', updated_at = NOW() WHERE id = $1";

}  // namespace

Result<runs::AgentSession> start_direct_in(core::db::Session& s, const NewDirect& d) {
    // The model reaches the back-end's command line, so it must read as a model name.
    if (d.choice.model && !backends::model_name_allowed(*d.choice.model))
        return fail(Error::refusal(std::string(backends::kInvalidModelName)));
    auto pair = NUBO_TRY(s.query_one(kAgentPair, d.agent));
    auto backend = pair.get<std::string>("cli");
    auto model = pair.get<std::string>("model");
    if (d.choice.cli && *d.choice.cli != backend) {
        if (!d.choice.model) return fail(pick_a_model_for(*d.choice.cli));
        backend = *d.choice.cli;
    }
    if (d.choice.model) model = *d.choice.model;

    std::string title(core::text::first_chars(core::text::trim(d.folder_name), kDirectTitleChars));
    json asked_by = d.asked_by;
    if (asked_by.is_object())
        asked_by["folder"] = {{"id", core::to_string(d.folder)}, {"name", title}, {"runner_id", core::to_string(d.runner)}};

    runs::NewSession session{
        .agent_id = d.agent,
        .role = "direct",
        .backend = std::move(backend),
        .model = std::move(model),
        .working_dir = roster::direct_key(d.folder),
        .asked_by = std::move(asked_by),
        .title = title.empty() ? std::nullopt : std::optional<std::string>(title),
        .runner_id = d.runner,
    };
    return runs::create_session_in(s, session);
}

Result<runs::SessionRun> queue_direct_in(core::db::Session& s, const runs::AgentSession& session,
                                         const std::string& text, bool interrupt) {
    auto status = NUBO_TRY(s.query_opt(kLockSession, session.id));
    if (!status) return fail(Error::refusal("session not found"));
    if (status->get<std::string>("status") == "archived")
        return fail(Error::refusal("archived sessions cannot receive messages"));
    static const std::string insert = std::string(kQueueDirect) + std::string(runs::kRunColumns);
    auto row = NUBO_TRY(s.query_one(insert, session.id, session.agent_id, text, quests::default_task_timeout_secs(),
                                    interrupt));
    NUBO_TRY(s.exec(kActivate, session.id));
    return runs::SessionRun::from_row(row);
}

namespace {

constexpr std::string_view kLockQuest = "SELECT status FROM agent_tasks WHERE id = $1 FOR NO KEY UPDATE";
constexpr std::string_view kShareAgent = "SELECT id FROM agent_profiles WHERE id = $1 FOR SHARE";
constexpr std::string_view kCurrentQuest = "SELECT task_id FROM agent_sessions WHERE id = $1";
constexpr std::string_view kLockCurrentQuest = "SELECT id FROM agent_tasks WHERE id = $1 FOR UPDATE";
constexpr std::string_view kLockFollowupSession = R"sql(
    SELECT role, cli_session_id IS NOT NULL AS started, status, task_id,
           COALESCE(asked_by->'manual' = 'true'::jsonb, FALSE) AS manual, plan_state
      FROM agent_sessions WHERE id = $1 FOR UPDATE
)sql";
constexpr std::string_view kPublishing = R"sql(
    SELECT EXISTS (SELECT 1 FROM session_runs
                    WHERE kind = 'publish' AND status IN ('queued', 'running')
                      AND (session_id = $1 OR task_id = $2))
)sql";
constexpr std::string_view kRivalRunning = R"sql(
    SELECT EXISTS (SELECT 1 FROM agent_sessions me JOIN agent_sessions o ON o.task_id = me.task_id AND o.id <> me.id
                    WHERE me.id = $1 AND me.attempt_state = 'finished'
                      AND o.attempt IS NOT NULL AND o.attempt_state = 'running')
)sql";
constexpr std::string_view kFacts = R"sql(
    SELECT EXISTS (SELECT 1 FROM session_runs WHERE session_id = $1 AND status = 'running' AND kind = $2) AS running,
           COALESCE((SELECT status <> 'in_progress' FROM agent_tasks WHERE id = $3), FALSE) AS finished,
           EXISTS (SELECT 1 FROM session_runs r
                    WHERE r.kind = 'review' AND r.status IN ('queued', 'running')
                      AND (r.task_id = $3
                           OR r.session_id IN (SELECT id FROM agent_sessions WHERE parent_session_id = $1)))
               AS reviewing,
           ($2 = 'task' AND EXISTS (SELECT 1 FROM session_runs
                                     WHERE session_id = $1 AND kind = 'task' AND status = 'queued')) AS queued
)sql";
constexpr std::string_view kReopenSession = R"sql(
    UPDATE agent_sessions s SET status = 'active', review_rounds = 0, updated_at = NOW()
     WHERE s.id = $1 AND s.role = 'task' AND s.status = 'failed'
       AND (s.attempt_state IS NULL OR s.attempt_state = 'won')
       AND NOT EXISTS (SELECT 1 FROM agent_tasks t WHERE t.id = s.task_id AND t.status = 'cancelled')
)sql";
constexpr std::string_view kPlanFacts = R"sql(
    SELECT s.plan_state, COALESCE(t.plan_first, FALSE) AS plan_first, s.asked_by
      FROM agent_sessions s LEFT JOIN agent_tasks t ON t.id = s.task_id
     WHERE s.id = $1
)sql";
constexpr std::string_view kBusy = R"sql(
    SELECT EXISTS (SELECT 1 FROM session_runs
                    WHERE session_id = $1 AND kind IN ('task', 'followup') AND status IN ('queued', 'running'))
)sql";
constexpr std::string_view kApprovePlan = "UPDATE agent_sessions SET plan_state = 'approved' WHERE id = $1";
constexpr std::string_view kSendPlanBack =
    "UPDATE agent_sessions SET plan_state = 'planning' WHERE id = $1 AND plan_state = 'awaiting'";
constexpr std::string_view kQueueFollowup = R"sql(
    INSERT INTO session_runs (session_id, agent_id, task_id, kind, status, prompt, timeout_secs, interrupt, request)
    VALUES ($1, $2, $3, 'followup', 'queued', $4, $5, $6, $7)
    RETURNING )sql";

// Follow-ups get an hour whatever the quest's configured run limit.
constexpr std::int32_t kFollowupSecs = 3600;
constexpr std::string_view kSentBack = "Sent back for changes.";

Error not_started(const std::optional<Uuid>& quest) {
    if (!quest) return Error::refusal("that session has not started yet");
    return Error::refusal(fmt::format("that session has not started yet. If the quest stalled before it began, "
                                      "start_task on task_id {} opens a fresh session for it",
                                      core::to_string(*quest)));
}

Error being_reviewed() {
    return Error::refusal(
        "that session is being reviewed; wait for the review to finish or stop the review run, then message it again");
}

}  // namespace

Result<Followup> start_followup_in(core::db::Session& s, const runs::AgentSession& session, const std::string& text,
                                   const std::string& from, bool interrupt) {
    if (session.role == "direct") return Followup{NUBO_TRY(queue_direct_in(s, session, text, interrupt))};
    if (session.role != "task" && session.role != "review")
        return fail(Error::refusal("you can only talk to task or review sessions"));

    std::optional<std::string> quest_status;
    if (session.task_id) {
        auto row = NUBO_TRY(s.query_one(kLockQuest, *session.task_id));
        if (session.role == "task") quest_status = row.get<std::string>("status");
    }
    NUBO_TRY(s.query_one(kShareAgent, session.agent_id));
    auto current = NUBO_TRY(s.query_opt(kCurrentQuest, session.id));
    if (!current) return fail(Error::refusal("session not found"));
    if (auto q = current->get<std::optional<Uuid>>("task_id")) NUBO_TRY(s.query_opt(kLockCurrentQuest, *q));

    auto locked = NUBO_TRY(s.query_opt(kLockFollowupSession, session.id));
    if (!locked) return fail(Error::refusal("session not found"));
    auto role = locked->get<std::string>("role");
    auto status = locked->get<std::string>("status");
    auto quest = locked->get<std::optional<Uuid>>("task_id");
    bool started = locked->get<bool>("started");
    bool manual = locked->get<bool>("manual");

    if (locked->get<std::optional<std::string>>("plan_state") == "clarifying")
        return fail(Error::refusal("that quest is waiting for answers to its clarification card. Answer the card "
                                   "instead of messaging the session"));
    if (status == "archived") {
        if (!quest) return fail(Error::refusal("archived sessions cannot receive follow-ups"));
        return fail(Error::refusal(fmt::format("archived sessions cannot receive follow-ups. Resume the quest instead: "
                                               "start_task on task_id {} continues it in a fresh session on the same "
                                               "branch, with the last report handed over",
                                               core::to_string(*quest))));
    }
    if (NUBO_TRY(s.query_scalar<bool>(kPublishing, session.id, quest)))
        return fail(Error::refusal(
            "that quest's work is being published; wait for the publish to finish, then message it again"));
    if (NUBO_TRY(s.query_scalar<bool>(kRivalRunning, session.id)))
        return fail(Error::refusal("that attempt already finished and the other attempts are still running; wait for "
                                   "the best one to be picked, then message it again"));

    auto facts = NUBO_TRY(s.query_one(kFacts, session.id, role, quest));
    bool running = facts.get<bool>("running");
    bool finished = facts.get<bool>("finished");
    bool reviewing = facts.get<bool>("reviewing");
    bool queued = facts.get<bool>("queued");
    if (role == "review") {
        if (manual || finished) {
            if (!running && !started) return fail(not_started(quest));
        } else {
            return fail(started || running ? being_reviewed() : not_started(quest));
        }
    } else if (!running && !queued) {
        if (!started) return fail(not_started(quest));
        if (status != "active" && !finished && reviewing) return fail(being_reviewed());
    }

    bool reopened = role == "task" && status == "failed" && NUBO_TRY(s.exec(kReopenSession, session.id)) == 1;

    auto plan = NUBO_TRY(s.query_one(kPlanFacts, session.id));
    auto plan_state = plan.get<std::optional<std::string>>("plan_state");
    bool plan_required =
        plan.get<bool>("plan_first") || quests::is_best_of_prework(plan.get<std::optional<json>>("asked_by"));
    bool busy = NUBO_TRY(s.query_scalar<bool>(kBusy, session.id));

    auto after = Followup::After::nothing;
    std::string_view instruction;
    if (!plan_required && !busy && (plan_state == "awaiting" || plan_state == "planning")) {
        NUBO_TRY(s.exec(kApprovePlan, session.id));
        NUBO_TRY(quests::finish_single_prework_in(s, session.id));
        instruction = prework::kPlanSkip;
        after = Followup::After::plan_skipped;
    } else if (NUBO_TRY(s.exec(kSendPlanBack, session.id)) > 0) {
        instruction = prework::kPlanFeedback;
        after = Followup::After::plan_sent_back;
    } else {
        instruction = reopened && quest_status == "failed" ? prework::kReopenedQuest : prework::kDefaultFollowup;
    }

    auto prompt = fmt::format("[follow-up from {}]\n{}\n\n{}", from, text, instruction);
    auto request = run_request::RunRequest::asked(from, text).value();
    static const std::string insert = std::string(kQueueFollowup) + std::string(runs::kRunColumns);
    auto row = NUBO_TRY(
        s.query_one(insert, session.id, session.agent_id, quest, prompt, kFollowupSecs, interrupt, request));
    auto run = runs::SessionRun::from_row(row);
    if (role == "task" && quest)
        NUBO_TRY(clarifications::adopt_saved_clarifications_in(s, run.id, session.id, session.agent_id, *quest));
    if (reopened) NUBO_TRY(quests::reopen_quest_in(s, quest));
    return Followup{std::move(run), after};
}

Result<void> announce_followup_in(core::db::Session& s, const Followup& followup) {
    const auto& run = followup.run;
    switch (followup.after) {
        case Followup::After::plan_skipped:
            return plans::announce_plan_skipped_in(s, run.agent_id, run.session_id, run.id, run.task_id);
        case Followup::After::plan_sent_back:
            NUBO_TRY(plans::settle_plan_cards_in(s, run.agent_id, run.session_id, kSentBack));
            return plans::clear_plan_waiting_in(s, run.agent_id);
        case Followup::After::nothing: break;
    }
    return {};
}

core::Task<Result<runs::SessionRun>> start_followup(const world::WorldStore& store, runs::AgentSession session,
                                                    std::string text, std::string from, bool interrupt) {
    auto followup = co_await store.transact(start_followup_in, session, text, from, interrupt);
    if (!followup) co_return std::unexpected(std::move(followup).error());
    if (auto told = co_await store.transact(announce_followup_in, *followup); !told)
        core::log::warn("conversations", "The follow-up is queued but its plan change was not announced",
                        {{"run_id", core::to_string(followup->run.id)}, {"error", told.error().what()}});
    co_return std::move(followup->run);
}

}  // namespace nubo::conversations
