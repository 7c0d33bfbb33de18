#pragma once
// The pre-work step of a quest's running task or follow-up run: whether the quest still looks
// before it leaps, and how, with the clarification material of its earlier answered steps moved
// onto the run.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

struct PreworkFacts {
    bool planning = false;    // a plan-first quest's planning step
    bool automatic = false;   // the plan is required automatically
    std::string preference{};  // "ask_when_unclear", "just_build" or "always_show_plan"
    bool quick = false;       // the quest's pace is "quick"
};

// Under the quest's, the session's and the run's row locks, in that order: none unless the run is
// still the running, unsteered step of a live task session whose phase is "pending" or
// "planning". Earlier finished steps with the person's answers or consumed continuations hand
// their material to this run.
Result<std::optional<PreworkFacts>> prepare_single_prework_run_in(core::db::Session& s, const Uuid& run,
                                                                  const Uuid& session);

}  // namespace nubo::quests
