#pragma once
// What a session's asked_by says about its part in a quest: a prework step before big work, or a
// judge comparing attempts; and whether a run still holds a quest's single prework phase.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

// asked_by's before_big_work_phase when it is "pending" or "planning".
std::optional<std::string> single_prework_phase(const std::optional<nlohmann::json>& asked_by);
// The sessions a judge compares: asked_by's "compare" when it is an array, its UUID texts in order.
std::optional<std::vector<Uuid>> compare_candidates(const std::optional<nlohmann::json>& asked_by);

// The run is the current run of the session's single prework phase: a completed task or
// follow-up of the session's agent and quest, not steered elsewhere, in a task session that is
// not archived and whose phase is pending or planning, with no other such run of the session
// queued, running, or completed later.
Result<bool> owns_single_prework_in(core::db::Session& s, const Uuid& session_id, const Uuid& run_id);

}  // namespace nubo::quests
