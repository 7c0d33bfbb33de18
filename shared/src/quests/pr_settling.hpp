#pragma once
// Settling a quest when its pull request is found merged (done) or closed without merging
// (failed). Reports arrive from several places, more than once and in any order: a report that
// does not apply (another pull request, a stale or unclaimed observation, a close after a merge)
// changes nothing and answers false; the message and event appear once per pull request.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>

namespace nubo::world {
class WorldStore;
}

namespace nubo::quests {

struct PrReport {
    Uuid task_id{};
    std::string pr_url{};
    std::optional<Timestamp> observed_at{};  // when the reported state was observed
    bool runner_check = false;               // a runner's check of the pull request
    bool merged = false;                     // false: closed without merging
    std::optional<Uuid> runner_id{};
    std::optional<Uuid> session_id{};  // the quest's task session that asked for the settlement
    bool only_if_recorded = false;     // only a quest whose merged_pr_url already names this pull request
};

inline constexpr std::string_view kClosedWithoutMerging = "The pull request was closed without merging";

// True when the settlement was applied and committed.
core::Task<Result<bool>> settle_pr_inner(const world::WorldStore& store, PrReport report);
core::Task<Result<bool>> settle_pr(const world::WorldStore& store, Uuid quest, std::string pr_url, bool merged);

}  // namespace nubo::quests
