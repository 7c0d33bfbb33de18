#pragma once
// Putting a quest's merge milestones under watch of its pull request.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/git_names/tracked_pr.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::milestones {

inline constexpr std::int64_t kDefaultCheckSecs = 1800;
inline constexpr std::int64_t kMinCheckSecs = 60;

// WORLD_MERGE_CHECK_SECS, read on every call: a whole number of at least 60, else 1800.
std::int64_t check_every_secs();

// With a pull request on the quest, its open merge milestones start watching it ("Waiting for
// review", first check one interval away); without one they are skipped ("No pull request was
// opened"). A done or cancelled quest, or one whose pull request already merged, is left alone.
// True when milestones were armed and the quest has a pull request. Locks the quest row.
Result<bool> arm_merge_in(core::db::Session& s, const Uuid& quest);

// The latest time (epoch seconds) at which a merge milestone's data recorded something about this
// pull request: its recheck or its close; none when neither names it.
std::optional<double> pr_observation_time(const nlohmann::json& data, const git_names::TrackedPr& pr);

// How an event observed at `at` stands against that record: false when the record is later (the
// event is stale), true on a tie, none when the event is newer or nothing is recorded.
std::optional<bool> pr_observation_order(const nlohmann::json& data, const git_names::TrackedPr& pr, Timestamp at);

}  // namespace nubo::milestones
