#include "shared/src/milestones/merge_checks.hpp"

#include "core/db/session.hpp"
#include "core/env.hpp"

#include <nlohmann/json.hpp>

#include <compare>
#include <string_view>

namespace nubo::milestones {

namespace {

// The quest row is locked first, so arms and other changes of one quest run one after another.
constexpr std::string_view kArmMerge = R"sql(
    WITH quest AS MATERIALIZED (
        SELECT id, status, NULLIF(pr_url, '') AS pr_url, merged_pr_url
          FROM agent_tasks WHERE id = $1 FOR UPDATE)
    UPDATE task_milestones m SET
        status = CASE WHEN q.pr_url IS NULL THEN 'skipped' ELSE 'active' END,
        detail = CASE WHEN q.pr_url IS NULL THEN 'No pull request was opened' ELSE 'Waiting for review' END,
        next_check_at = CASE
            WHEN q.pr_url IS NULL THEN NULL
            WHEN m.status = 'active' AND m.next_check_at IS NOT NULL
                THEN LEAST(m.next_check_at, NOW() + make_interval(secs => $2))
            ELSE NOW() + make_interval(secs => $2) END,
        data = CASE
            WHEN q.pr_url IS NULL THEN m.data
            ELSE (CASE WHEN m.status = 'active' THEN m.data ELSE m.data - 'runner_next_check_at' END)
                 || CASE WHEN m.data ? 'seen_at' THEN '{}'::jsonb ELSE jsonb_build_object('seen_at', NOW()) END
            END,
        done_at = CASE WHEN q.pr_url IS NULL THEN m.done_at ELSE NULL END,
        updated_at = NOW()
      FROM quest q
     WHERE m.task_id = q.id AND m.kind = 'merge' AND q.status NOT IN ('done', 'cancelled')
       AND (m.status IN ('pending', 'active')
            OR (q.pr_url IS NOT NULL AND m.status = 'skipped' AND m.detail = 'No pull request was opened'))
       AND (q.pr_url IS NULL OR q.merged_pr_url IS NULL OR lower(q.merged_pr_url) <> lower(q.pr_url))
    RETURNING q.pr_url IS NOT NULL AS has_pr
)sql";

}  // namespace

std::int64_t check_every_secs() {
    auto v = core::env::signed_var("WORLD_MERGE_CHECK_SECS");
    if (!v || *v < kMinCheckSecs) return kDefaultCheckSecs;
    return *v;
}

Result<bool> arm_merge_in(core::db::Session& s, const Uuid& quest) {
    auto rows = NUBO_TRY(s.query(kArmMerge, quest, static_cast<double>(check_every_secs())));
    if (rows.empty()) return false;
    return rows[0].get<bool>("has_pr");
}

namespace {

std::optional<git_names::TrackedPr> pr_entry(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_string()) return std::nullopt;
    return git_names::TrackedPr::parse(it->get_ref<const std::string&>());
}

std::optional<double> number_entry(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

}  // namespace

std::optional<double> pr_observation_time(const nlohmann::json& data, const git_names::TrackedPr& pr) {
    if (!data.is_object()) return std::nullopt;
    auto recheck_url = pr_entry(data, "recheck_pr_url");
    auto close_url = pr_entry(data, "closed_pr_url");
    std::optional<double> out;
    auto take = [&](double v) { out = out && !(std::strong_order(*out, v) < 0) ? *out : v; };
    if (auto recheck = number_entry(data, "recheck_after")) {
        bool applies = recheck_url ? recheck_url->same_identity(pr) : (!close_url || close_url->same_identity(pr));
        if (applies) take(*recheck);
    }
    if (auto closed = number_entry(data, "closed_at"); closed && close_url && close_url->same_identity(pr)) take(*closed);
    return out;
}

std::optional<bool> pr_observation_order(const nlohmann::json& data, const git_names::TrackedPr& pr, Timestamp at) {
    auto recorded = pr_observation_time(data, pr);
    if (!recorded) return std::nullopt;
    auto event = static_cast<double>(at.time_since_epoch().count()) / 1'000'000.0;
    if (*recorded > event) return false;
    if (*recorded == event) return true;
    return std::nullopt;
}

}  // namespace nubo::milestones
