#include "shared/src/quests/time_limit.hpp"

#include "core/db/session.hpp"
#include "core/env.hpp"
#include "shared/src/world/store.hpp"

#include <fmt/format.h>

#include <limits>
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

std::int32_t default_task_timeout_secs() {
    auto v = core::env::signed_var("WORLD_TASK_TIMEOUT_SECS");
    if (!v || *v <= 0 || *v > std::numeric_limits<std::int32_t>::max()) return 3600;
    return static_cast<std::int32_t>(*v);
}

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

core::Task<Result<std::optional<std::int32_t>>> set_task_time_limit(const world::WorldStore& store, Uuid quest,
                                                                    std::optional<std::int64_t> minutes) {
    auto secs = task_time_limit_secs(minutes);
    if (!secs) co_return fail(std::move(secs).error());
    auto limit = *secs;
    auto stored = co_await store.transact(set_task_time_limit_in, quest, limit);
    if (!stored) co_return fail(std::move(stored).error());
    co_return limit;
}

}  // namespace nubo::quests
