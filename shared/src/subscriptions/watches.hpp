#pragma once
// Watches: subscriptions narrowed to events whose payload carries given fields (one pull request,
// one repository, one Slack channel or thread), with an end. The match objects agents and people
// give are cleaned here before any row is stored or selected with them.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db

namespace nubo::watches {

inline constexpr std::size_t kMostFields = 4;
// Watches an agent makes itself (no quest) that one agent may hold.
inline constexpr std::int64_t kMostAgentWatches = 64;
inline constexpr std::int64_t kDefaultDays = 30;
inline constexpr std::int64_t kMostDays = 180;
inline constexpr std::size_t kNoteChars = 200;

// One row of agent_subscriptions with a match or a quest, as read back.
struct Watch {
    Uuid id{};
    std::string event_type{};
    nlohmann::json match = nlohmann::json::object();
    std::optional<Uuid> task_id{};
    std::optional<Timestamp> expires_at{};
    std::optional<std::string> note{};
    Timestamp created_at{};

    static Watch from_row(const core::db::Row& row);
    // Its one-line name for agents and people.
    std::string label() const;
};

// The cleaned match (texts trimmed, "repo" lower-cased), or the sentence that refuses it.
Result<nlohmann::json> check_match(const nlohmann::json& value);
// owner/name#12, owner/name/pull/12 or a GitHub link to a pull request or issue: the repository
// and the number.
std::optional<std::pair<std::string, std::int64_t>> parse_pr_ref(std::string_view text);

// Stores the agent's watch, or renews its end to now plus `days` (1 to 180, 30 when none); one
// more than kMostAgentWatches is refused and nothing of the call stays. The agent row is locked
// first, so racing calls cannot pass the limit; the agent's ended watches are cleared away.
Result<Watch> add_watch_in(core::db::Session& s, const Uuid& agent, std::string_view event_type,
                           const nlohmann::json& match, std::optional<std::int64_t> days,
                           const std::optional<std::string>& note);
// The agent's watches after its ended ones are cleared away: quest watches first (by quest),
// then its own, each by creation.
Result<std::vector<Watch>> watches_in(core::db::Session& s, const Uuid& agent);
// Removes the agent's own watches of the type (any type when empty) whose match contains
// `match`; how many.
Result<std::int64_t> remove_watches_in(core::db::Session& s, const Uuid& agent, std::string_view event_type,
                                       const nlohmann::json& match);

}  // namespace nubo::watches
