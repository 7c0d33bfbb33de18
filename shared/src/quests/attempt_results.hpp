#pragma once
// The end of one best-of attempt, and the hand-off text that a new session of a quest starts from
// when its earlier session is gone.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/quests/phases.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

// Records that the attempt's run completed (finished) or failed, with the quest row locked first
// so that exactly one of two attempts ending together sees the last one end. NotRecorded for a
// session without a quest or an attempt no longer running.
Result<AttemptsOutcome> finish_attempt_in(core::db::Session& s, const Uuid& session, bool finished);

// "[earlier work on this quest]" and what the last report, the stop reason, the branch and the
// pull request say.
std::string handoff_text(const std::optional<std::string>& last_report, const std::optional<std::string>& stop_reason,
                         const std::optional<std::string>& pr_url, const std::optional<std::string>& branch);

// The hand-off of the quest from its newest session summaries; none without a report or a reason
// to tell.
Result<std::optional<std::string>> quest_handoff_in(core::db::Session& s, const Uuid& quest);

}  // namespace nubo::quests
