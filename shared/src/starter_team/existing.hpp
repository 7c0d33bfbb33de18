#pragma once
// What of a person's starter team already exists in one organisation (or in none): their main
// agent there, the seats recorded with the agents in them, and the recorded team and rule.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agents.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::starter_team {

// A recorded seat: its key ("coder-1"), the job it fills ("coder") and its agent.
struct Seat {
    std::string key;
    std::string job;
    agents::WorldAgent agent;
};

struct Existing {
    std::vector<Seat> seats;
    std::optional<Uuid> rule_id;
    std::optional<Uuid> team_id;  // only while that team exists and is still the person's
    bool found = false;           // a starter team row was recorded
};

// The job of a seat key: the key without a trailing "-" and number.
std::string seat_job(std::string_view key);

// The main agent named on the person's membership of the organisation (without one: on the
// person), while it is still theirs.
Result<std::optional<agents::WorldAgent>> starter_main_in(core::db::Session& s, const Uuid& user,
                                                          const std::optional<Uuid>& org);

Result<Existing> starter_existing_in(core::db::Session& s, const Uuid& owner, const std::optional<Uuid>& org);

}  // namespace nubo::starter_team
