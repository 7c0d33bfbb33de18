#pragma once
// Small pieces of building a job: file-name-safe texts, the model options of one run, and when a
// schedule fires next. Character counts (tail and truncate) are core::text::last_chars and
// first_chars.
#include "core/time.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace nubo::schedules {
struct AgentSchedule;
}
namespace nubo::agents {
struct WorldAgent;
}
namespace nubo::quests {
struct PreworkFacts;
}

namespace nubo::runner_server {

// Every character but ASCII letters, digits, "-", "." and "_" becomes one "-": as many
// characters as the text had.
std::string safe_component(std::string_view text);

// The system text of a direct run: the agent pairing live with the owner in their own copy of
// `folder` ("this folder" when absent or blank), then `extra` after a blank line when not empty.
std::string direct_system(const agents::WorldAgent& agent, std::string_view owner,
                          const std::optional<std::string>& folder, std::string_view extra);

// The step text a quest run's pre-work asks for: planning first, a required plan, else the owner's
// before-big-work preference (the small variants for a quick quest or a plan shown only when needed).
std::string_view prework_step_text(const quests::PreworkFacts& facts);
// The prompt with the text after a blank line, unless it already ends with it (trailing white
// space aside).
std::string with_step_text(std::string prompt, std::string_view text);

// The model options of one run.
struct TurnOptions {
    std::optional<std::string> model{};
    std::optional<std::string> effort{};  // "low", "max", "high", "xhigh", "medium" or "minimal"
    bool fast = false;

    // Members of the wrong type, blank or longer than 80 bytes once trimmed, or beginning with
    // "-", are left out; never fails.
    static TurnOptions from_value(const nlohmann::json& value);
    bool operator==(const TurnOptions&) const = default;
};

struct NextFire {
    std::optional<Timestamp> at{};
    bool never = false;  // the schedule cannot fire: no cron and no time, or a cron that does not parse
};
// A cron schedule fires at its first time strictly after `after` (UTC); a schedule without one
// fires at its run_at, even a past one.
NextFire next_fire(const schedules::AgentSchedule& schedule, Timestamp after);

}  // namespace nubo::runner_server
