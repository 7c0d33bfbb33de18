#include "shared/src/quests/pr_settling.hpp"

#include "core/db/session.hpp"
#include "shared/src/clarifications/main_requests.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/git_names/tracked_pr.hpp"
#include "shared/src/milestones/merge_checks.hpp"
#include "shared/src/quests/quest_closure.hpp"
#include "shared/src/quests/quest_posts.hpp"
#include "shared/src/world/store.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

namespace nubo::quests {

namespace {

using git_names::TrackedPr;

// With a runner, only when that runner is online and is the device of the quest's agent, which
// belongs to the runner's owner and is not paused.
constexpr std::string_view kLockQuest = R"sql(
    SELECT t.title, t.status, t.assigned_agent_id, t.pr_url, t.merged_pr_url, t.parent_task_id
      FROM agent_tasks t
     WHERE t.id = $1
       AND ($2::uuid IS NULL OR EXISTS (
             SELECT 1 FROM world_runners r JOIN agent_profiles a ON a.id = t.assigned_agent_id
              WHERE r.id = $2 AND r.status = 'online' AND a.runner_id = r.id
                AND a.owner_user_id = r.owner_user_id AND a.paused_reason IS NULL))
       FOR UPDATE OF t
)sql";

constexpr std::string_view kLockSession = R"sql(
    SELECT id FROM agent_sessions WHERE id = $1 AND task_id = $2 AND role = 'task' AND status <> 'archived' FOR UPDATE
)sql";

constexpr std::string_view kLockMergeMilestone = R"sql(
    SELECT data, status, detail FROM task_milestones WHERE task_id = $1 AND kind = 'merge'
     ORDER BY position, created_at LIMIT 1 FOR UPDATE
)sql";

constexpr std::string_view kLockParent = "SELECT id FROM agent_tasks WHERE id = $1 FOR NO KEY UPDATE";

constexpr std::string_view kMergeQuest = R"sql(
    UPDATE agent_tasks SET status = 'done', error_message = NULL, merged_pr_url = $2
     WHERE id = $1 AND (status <> 'done' OR error_message IS NOT NULL OR merged_pr_url IS DISTINCT FROM $2)
)sql";

constexpr std::string_view kMergeMilestones = R"sql(
    UPDATE task_milestones SET
        status = CASE WHEN kind = 'merge' THEN 'done' ELSE 'skipped' END,
        detail = CASE WHEN kind = 'merge' THEN 'Merged' ELSE detail END,
        done_at = CASE WHEN kind = 'merge' THEN COALESCE(done_at, NOW()) END,
        next_check_at = NULL, updated_at = NOW()
     WHERE task_id = $1
       AND ((kind = 'merge' AND status <> 'done') OR (kind = 'work' AND status IN ('pending', 'active')))
)sql";

constexpr std::string_view kCancelFollowups = R"sql(
    UPDATE session_runs SET status = 'cancelled', error = 'The pull request was already merged.', finished_at = NOW()
     WHERE session_id = $1 AND kind = 'followup' AND status = 'queued'
)sql";

constexpr std::string_view kCompleteSession =
    "UPDATE agent_sessions SET status = 'completed', updated_at = NOW() WHERE id = $1 AND status <> 'archived'";

constexpr std::string_view kFailQuest = R"sql(
    UPDATE agent_tasks SET status = 'failed', error_message = $2
     WHERE id = $1 AND (status <> 'failed' OR error_message IS DISTINCT FROM $2)
)sql";

// The close keys: closed_pr_url always, the time keys when the close time is known.
constexpr std::string_view kCloseKeys = R"sql(
    jsonb_build_object('closed_pr_url', $2::text)
    || CASE WHEN $3::float8 IS NULL THEN '{}'::jsonb
            ELSE jsonb_build_object('closed_at', $3::float8, 'recheck_after', $3::float8, 'recheck_pr_url', $2::text) END
)sql";

constexpr std::string_view kCloseMilestoneHead = R"sql(
    UPDATE task_milestones SET status = 'failed', detail = 'Closed without merging',
           done_at = NOW(), next_check_at = NULL, updated_at = NOW(), data = data || )sql";
constexpr std::string_view kCloseMilestoneTail = R"sql(
     WHERE task_id = $1 AND kind = 'merge'
       AND (status IN ('pending', 'active') OR (status = 'skipped' AND detail = 'No pull request was opened'))
)sql";

constexpr std::string_view kRefreshCloseHead = "UPDATE task_milestones SET updated_at = NOW(), data = data || ";
constexpr std::string_view kRefreshCloseTail = R"sql(
     WHERE task_id = $1 AND kind = 'merge' AND status = 'failed' AND detail = 'Closed without merging'
       AND $3::float8 IS NOT NULL
       AND COALESCE(CASE WHEN jsonb_typeof(data->'closed_at') = 'number' THEN (data->>'closed_at')::float8 END,
                    '-infinity'::float8) < $3::float8
)sql";

constexpr std::string_view kEventPosted = R"sql(
    SELECT EXISTS (SELECT 1 FROM world_events WHERE type = $1 AND task_id = $2 AND payload->>'pr_url' = $3)
)sql";

constexpr std::string_view kLatestTaskSession = R"sql(
    SELECT id FROM agent_sessions WHERE task_id = $1 AND role = 'task' ORDER BY created_at DESC LIMIT 1
)sql";

struct Texts {
    std::string_view closure_note;
    std::string_view body;
    std::string_view event;
};
constexpr Texts kMerged{"Quest merged", "The pull request was merged.", "task.merged"};
constexpr Texts kClosed{"Quest failed", "The pull request was closed without merging.", "task.pr_closed"};

double epoch_seconds(Timestamp t) { return static_cast<double>(t.time_since_epoch().count()) / 1'000'000.0; }

std::optional<TrackedPr> pr_of(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return TrackedPr::parse(it->get_ref<const std::string&>());
}

bool names(const std::optional<std::string>& url, const TrackedPr& pr) {
    if (!url) return false;
    auto parsed = TrackedPr::parse(*url);
    return parsed && parsed->same_identity(pr);
}

// A closed report must not undo a later observation; a runner's must answer the server's claim.
// The observation time it goes on with, or none when the report does not apply.
Result<std::optional<std::optional<Timestamp>>> closed_report_time(core::db::Session& s, const PrReport& r,
                                                                   const TrackedPr& pr,
                                                                   std::string_view quest_status) {
    using Out = std::optional<std::optional<Timestamp>>;
    auto row = NUBO_TRY(s.query_opt(kLockMergeMilestone, r.task_id));
    auto data = row ? row->get<nlohmann::json>("data") : nlohmann::json::object();
    auto status = row ? row->get<std::string>("status") : std::string();
    auto detail = row ? row->get_opt<std::string>("detail") : std::nullopt;
    std::optional<Timestamp> claim;
    if (auto it = data.find("runner_pr_claimed_at"); it != data.end() && it->is_number())
        claim = Timestamp(std::chrono::microseconds(std::llround(it->get<double>() * 1'000'000.0)));

    auto observed = r.observed_at;
    if (r.runner_check) {
        auto claimed_url = data.find("runner_pr_claimed_url");
        bool usable = claimed_url == data.end() || !claimed_url->is_string() ||
                      [&] {
                          auto parsed = TrackedPr::parse(claimed_url->get_ref<const std::string&>());
                          return parsed && parsed->same_identity(pr);
                      }();
        if (!claim || !usable) return Out{};
        if (observed && std::abs((*observed - *claim).count()) > 1) return Out{};
        observed = claim;
    }
    if (observed) {
        auto order = milestones::pr_observation_order(data, pr, *observed);
        if (order == false) return Out{};
        if (order == true) {
            auto closed_url = pr_of(data, "closed_pr_url");
            auto closed_at = data.find("closed_at");
            bool recorded = quest_status == "failed" && status == "failed" && detail == "Closed without merging" &&
                            closed_url && closed_url->same_identity(pr) && closed_at != data.end() &&
                            closed_at->is_number() &&
                            std::abs(closed_at->get<double>() - epoch_seconds(*observed)) <= 1e-6;
            if (!recorded) return Out{};
        }
    } else if (milestones::pr_observation_time(data, pr)) {
        return Out{};
    }
    return Out{observed};
}

struct Settled {
    bool applied = false;
    std::vector<Uuid> agents{};
};

Result<Settled> settle_in(core::db::Session& s, const PrReport& r) {
    auto quest = NUBO_TRY(s.query_opt(kLockQuest, r.task_id, r.runner_id));
    if (!quest) return Settled{};
    auto status = quest->get<std::string>("status");
    if (status == "cancelled") return Settled{};
    if (r.session_id && !NUBO_TRY(s.query_opt(kLockSession, *r.session_id, r.task_id))) return Settled{};
    auto reported = TrackedPr::parse(r.pr_url);
    auto stored_url = quest->get_opt<std::string>("pr_url");
    auto stored = stored_url ? TrackedPr::parse(*stored_url) : std::nullopt;
    if (!reported || !stored || !stored->same_identity(*reported)) return Settled{};
    const auto& canonical = *stored_url;

    std::optional<Timestamp> observed = r.observed_at;
    if (!r.merged) {
        auto time = NUBO_TRY(closed_report_time(s, r, *stored, status));
        if (!time) return Settled{};
        observed = *time;
    }
    bool already_merged = names(quest->get_opt<std::string>("merged_pr_url"), *stored);
    if (r.only_if_recorded && !already_merged) return Settled{};
    if (!r.merged && (already_merged || status == "done")) return Settled{};
    if (auto parent = quest->get_opt<Uuid>("parent_task_id")) NUBO_TRY(s.query_opt(kLockParent, *parent));

    const auto& texts = r.merged ? kMerged : kClosed;
    bool touched = false;
    if (r.merged) {
        NUBO_TRY(s.exec(kMergeQuest, r.task_id, canonical));
        NUBO_TRY(s.exec(kMergeMilestones, r.task_id));
        if (r.session_id) {
            NUBO_TRY(s.exec(kCancelFollowups, *r.session_id));
            NUBO_TRY(s.exec(kCompleteSession, *r.session_id));
        }
    } else {
        static const auto close = std::string(kCloseMilestoneHead) + std::string(kCloseKeys) + std::string(kCloseMilestoneTail);
        static const auto refresh = std::string(kRefreshCloseHead) + std::string(kCloseKeys) + std::string(kRefreshCloseTail);
        std::optional<double> at;
        if (observed) at = epoch_seconds(*observed);
        touched = NUBO_TRY(s.exec(kFailQuest, r.task_id, kClosedWithoutMerging)) > 0;
        touched = NUBO_TRY(s.exec(close, r.task_id, canonical, at)) > 0 || touched;
        NUBO_TRY(s.exec(refresh, r.task_id, canonical, at));
    }

    Settled out{true, NUBO_TRY(settle_task_closure_in(s, r.task_id, texts.closure_note))};

    auto agent = quest->get_opt<Uuid>("assigned_agent_id");
    bool tell = false;
    if (agent && !(r.merged && already_merged))
        tell = (!r.merged && touched) || !NUBO_TRY(s.query_scalar<bool>(kEventPosted, texts.event, r.task_id, canonical));
    if (!tell) return out;

    auto title = quest->get<std::string>("title");
    auto task_session = NUBO_TRY(s.query_opt(kLatestTaskSession, r.task_id));
    auto done = r.merged ? "done" : "failed";
    nlohmann::json meta = {{"kind", "quest"},
                           {"title", title},
                           {"status", done},
                           {"pr_url", canonical},
                           {"error", r.merged ? nlohmann::json(nullptr) : nlohmann::json(kClosedWithoutMerging)},
                           {"task_id", core::to_string(r.task_id)},
                           {"session_id", task_session ? nlohmann::json(core::to_string(task_session->get<Uuid>("id")))
                                                       : nlohmann::json(nullptr)},
                           {"merged", r.merged}};
    NUBO_TRY(insert_in_main_session_in(s, *agent, "system", std::string(texts.body), std::move(meta)));
    auto event = events::NewEvent::make(texts.event);
    event.agent_id = agent;
    event.task_id = r.task_id;
    event.payload = {{"task_id", core::to_string(r.task_id)}, {"title", title}, {"pr_url", canonical}, {"status", done}};
    NUBO_TRY(events::emit_in(s, event, events::InboxRequest{*agent, std::string(texts.event)}));
    return out;
}

}  // namespace

core::Task<Result<bool>> settle_pr_inner(const world::WorldStore& store, PrReport report) {
    if (!TrackedPr::parse(report.pr_url)) co_return false;
    auto settled = co_await store.transact(settle_in, report);
    if (!settled) co_return std::unexpected(std::move(settled).error());
    if (!settled->applied) co_return false;
    // The settlement stands whatever happens here: a failure only leaves an agent "waiting".
    (void)co_await clarifications::clear_clarification_waiting(store, settled->agents);
    co_return true;
}

core::Task<Result<bool>> settle_pr(const world::WorldStore& store, Uuid quest, std::string pr_url, bool merged) {
    PrReport report;
    report.task_id = quest;
    report.pr_url = std::move(pr_url);
    report.merged = merged;
    co_return co_await settle_pr_inner(store, std::move(report));
}

}  // namespace nubo::quests
