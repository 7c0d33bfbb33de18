#include "shared/src/quests/time_limit.hpp"

#include "core/db/session.hpp"
#include "shared/src/quests/reviewer_choice.hpp"

#include <fmt/format.h>

#include <string_view>

namespace nubo::quests {

namespace {

constexpr std::string_view kSetLimit = "UPDATE agent_tasks SET time_limit_secs = $2, updated_at = NOW() WHERE id = $1";

constexpr std::string_view kApplyToRuns = R"sql(
    UPDATE session_runs r SET timeout_secs = COALESCE($2, $3)
     WHERE r.kind IN ('task', 'followup', 'review') AND r.status IN ('queued', 'running')
       AND (r.task_id = $1 OR r.session_id IN (SELECT id FROM agent_sessions WHERE task_id = $1))
)sql";

}  // namespace

Result<std::optional<std::int32_t>> task_time_limit_secs(std::optional<std::int64_t> minutes) {
    if (!minutes) return std::optional<std::int32_t>{};
    if (*minutes < kMinLimitMinutes || *minutes > kMaxLimitMinutes)
        return fail(fmt::format("a time limit must be between {} minutes and {} hours", kMinLimitMinutes,
                                kMaxLimitMinutes / 60));
    return std::optional<std::int32_t>(static_cast<std::int32_t>(*minutes * 60));
}

Result<void> set_task_time_limit_in(core::db::Session& s, const Uuid& quest, std::optional<std::int32_t> secs) {
    auto changed = NUBO_TRY(s.exec(kSetLimit, quest, secs));
    if (changed == 0) return fail("no such quest");
    NUBO_TRY(s.exec(kApplyToRuns, quest, secs, default_task_timeout_secs()));
    return {};
}

}  // namespace nubo::quests
