#pragma once
// What a session's asked_by says about its part in a quest: a prework step before big work, or a
// judge comparing attempts.
#include "core/uuid.hpp"
#include "shared/src/runs/sessions.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace nubo::quests {

// asked_by's before_big_work_phase when it is "pending" or "planning".
std::optional<std::string> single_prework_phase(const std::optional<nlohmann::json>& asked_by);
// The sessions a judge compares: asked_by's "compare" when it is an array, its UUID texts in order.
std::optional<std::vector<Uuid>> compare_candidates(const runs::AgentSession& session);

}  // namespace nubo::quests
