#include "shared/src/quests/quest_edit.hpp"

#include "core/db/session.hpp"
#include "shared/src/clarifications/main_requests.hpp"
#include "shared/src/clarifications/settling.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/quests/quest_closure.hpp"
#include "shared/src/quests/resume.hpp"
#include "shared/src/quests/task_rows.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/world/store.hpp"

#include <fmt/format.h>

namespace nubo::quests {

namespace {

// The released agent's quest runs: directly of the quest or of one of its sessions.
constexpr std::string_view kReleasedRuns = R"sql(
    r.agent_id = $2 AND r.kind IN ('task', 'followup', 'review', 'publish')
    AND (r.task_id = $1 OR r.session_id IN (SELECT id FROM agent_sessions WHERE task_id = $1)))sql";

constexpr std::string_view kArchiveReleased = R"sql(
    UPDATE agent_sessions SET status = 'archived', updated_at = NOW()
     WHERE task_id = $1 AND agent_id = $2 AND role IN ('task', 'review') AND status <> 'archived')sql";

constexpr std::string_view kPutAwayNotices = R"sql(
    UPDATE agent_inbox SET status = 'done'
     WHERE agent_id = $2 AND status = 'pending' AND kind = 'task.assigned' AND payload->>'task_id' = $1::text)sql";

constexpr std::string_view kUpdateQuest =
    "UPDATE agent_tasks SET status = $2, assigned_agent_id = $3, assignee_user_id = $4 WHERE id = $1";

bool finished(std::string_view status) { return status == "done" || status == "failed" || status == "cancelled"; }

struct Applied {
    std::string status;
    std::vector<Uuid> runs_to_stop;
    std::vector<Uuid> agents_to_recheck;
};

void append(std::vector<Uuid>& to, const std::vector<Uuid>& from) { to.insert(to.end(), from.begin(), from.end()); }

std::size_t distinct(std::vector<Uuid> ids) {
    clarifications::sort_unique(ids);
    return ids.size();
}

// The former agent's part in the quest ends: its queued runs cancelled, its running ones listed,
// its sessions archived, its questions and continuations settled, its notices put away.
Result<void> release_agent_in(core::db::Session& s, const Uuid& quest, const Uuid& agent, std::string_view note,
                              Applied& out) {
    static const auto cancel = fmt::format(
        "UPDATE session_runs r SET status = 'cancelled', error = $3, finished_at = NOW() "
        "WHERE r.status = 'queued' AND {}",
        kReleasedRuns);
    static const auto running =
        fmt::format("SELECT r.id FROM session_runs r WHERE r.status = 'running' AND {} ORDER BY r.created_at",
                    kReleasedRuns);
    NUBO_TRY(s.exec(cancel, quest, agent, note));
    for (auto row : NUBO_TRY(s.query(running, quest, agent))) out.runs_to_stop.push_back(row.get<Uuid>("id"));
    NUBO_TRY(s.exec(kArchiveReleased, quest, agent));
    append(out.agents_to_recheck, NUBO_TRY(settle_task_closure_in(s, quest, note, agent)));
    NUBO_TRY(s.exec(kPutAwayNotices, quest, agent));
    return {};
}

Result<Applied> edit_quest_in(core::db::Session& s, const QuestEdit& edit) {
    auto row = NUBO_TRY(lock_task_in(s, edit.quest));
    const auto& title = row.title;
    const auto& from_status = row.status;
    const auto& from_agent = row.assigned_agent_id;
    const auto& from_user = row.assignee_user_id;

    Applied out;
    out.status = edit.status.value_or(from_status);
    auto agent = from_agent;
    auto user = from_user;
    std::visit(
        [&](const auto& change) {
            using T = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<T, ClearAssignee>) {
                agent.reset();
                user.reset();
            } else if constexpr (std::is_same_v<T, AssignAgent>) {
                agent = change.id;
                user.reset();
            } else if constexpr (std::is_same_v<T, AssignPerson>) {
                agent.reset();
                user = change.id;
            }
        },
        edit.assignee);

    auto handoff = fmt::format("Quest handed off by {}", edit.by);
    if (from_agent && agent != from_agent) NUBO_TRY(release_agent_in(s, edit.quest, *from_agent, handoff, out));
    if (!edit.status && agent && agent != from_agent && finished(from_status)) out.status = "todo";

    NUBO_TRY(s.exec(kUpdateQuest, edit.quest, out.status, agent, user));

    auto moved = fmt::format("Quest moved to {} by {}", out.status, edit.by);
    if (from_status == "done" && (out.status != "done" || agent != from_agent))
        append(out.agents_to_recheck,
               NUBO_TRY(clarifications::settle_contextual_task_clarifications_in(s, {edit.quest}, moved)));

    if (out.status == from_status) {
        // the row update and the event say it all
    } else if (out.status == "cancelled" || out.status == "done") {
        auto note = closing_note(out.status == "done" ? "marked done" : "cancelled", edit.by, std::nullopt);
        auto cleanup = NUBO_TRY(clean_up_task_in(s, note, edit.quest));
        append(out.runs_to_stop, cleanup.runs_to_stop);
        append(out.agents_to_recheck, cleanup.agents_to_recheck);
    } else {
        if (out.status == "todo") append(out.runs_to_stop, NUBO_TRY(runs::halt_task_runs_in(s, edit.quest, moved)).running);
        append(out.agents_to_recheck, NUBO_TRY(retire_task_continuations_in(s, edit.quest, std::nullopt, moved)));
        if (out.status != "in_progress")
            append(out.agents_to_recheck, NUBO_TRY(clarifications::settle_task_clarifications_in(
                                              s, edit.quest, std::nullopt, std::nullopt, std::nullopt, moved)));
    }

    auto event = events::NewEvent::make("task.updated");
    event.agent_id = agent ? agent : from_agent;
    event.task_id = edit.quest;
    event.actor_user_id = edit.acting_user;
    auto id_or_null = [](const std::optional<Uuid>& id) {
        return id ? nlohmann::json(core::to_string(*id)) : nlohmann::json(nullptr);
    };
    event.payload = {{"title", title},
                     {"by", edit.by},
                     {"status", out.status},
                     {"from_status", from_status},
                     {"assigned_agent_id", id_or_null(agent)},
                     {"assignee_user_id", id_or_null(user)},
                     {"from_agent_id", id_or_null(from_agent)},
                     {"from_user_id", id_or_null(from_user)},
                     {"stopping_runs", distinct(out.runs_to_stop)}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return out;
}

constexpr std::string_view kCancelQuest = "UPDATE agent_tasks SET status = 'cancelled' WHERE id = $1";

Result<Applied> cancel_task_in(core::db::Session& s, const Uuid& quest, const Uuid& acting_user,
                               const std::string& by) {
    auto row = NUBO_TRY(lock_task_in(s, quest));
    bool was_open = row.status != "done" && row.status != "cancelled";
    if (was_open) NUBO_TRY(s.exec(kCancelQuest, quest));
    auto cleanup = NUBO_TRY(clean_up_task_in(s, closing_note("cancelled", by, std::nullopt), quest));
    auto event = events::NewEvent::make("task.cancelled");
    event.agent_id = row.assigned_agent_id;
    event.task_id = quest;
    event.actor_user_id = acting_user;
    event.payload = {{"title", row.title},
                     {"by", by},
                     {"reason", nullptr},
                     {"was_open", was_open},
                     {"dropped_runs", cleanup.cancelled_runs},
                     {"stopping_runs", cleanup.runs_to_stop.size()}};
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return Applied{was_open ? "cancelled" : row.status, std::move(cleanup.runs_to_stop),
                   std::move(cleanup.agents_to_recheck)};
}

// Sorts what the change left to do, rechecks the waiting agents (a failure there only leaves an
// agent "waiting", the change stands) and gives the answer.
core::Task<QuestEdited> finish(const world::WorldStore& store, Applied applied) {
    clarifications::sort_unique(applied.runs_to_stop);
    clarifications::sort_unique(applied.agents_to_recheck);
    (void)co_await clarifications::clear_clarification_waiting(store, applied.agents_to_recheck);
    co_return QuestEdited{std::move(applied.status), std::move(applied.runs_to_stop)};
}

}  // namespace

core::Task<Result<QuestEdited>> edit_quest(const world::WorldStore& store, QuestEdit edit) {
    auto applied = co_await store.transact(edit_quest_in, edit);
    if (!applied) co_return std::unexpected(std::move(applied).error());
    co_return co_await finish(store, std::move(*applied));
}

core::Task<Result<QuestEdited>> cancel_task(const world::WorldStore& store, Uuid quest, Uuid acting_user,
                                            std::string by) {
    auto applied = co_await store.transact(cancel_task_in, quest, acting_user, by);
    if (!applied) co_return std::unexpected(std::move(applied).error());
    co_return co_await finish(store, std::move(*applied));
}

}  // namespace nubo::quests
