#pragma once
// Each person's main agent, one per organisation, recorded on their membership.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::roster {

// Makes sure the person's membership in the organisation names a main agent: the one chosen
// there, else the person's own main agent when it belongs to the organisation, else a private
// copy of their main agent elsewhere, made the main agent here and placed on a default device.
// Never invents a persona: a person with no main agent anywhere gets none, and so does a person
// who is not a member (nothing is created for them). Runs in the caller's transaction; calls for
// one organisation that would make a copy take turns, so a person gets one copy however many ask.
Result<std::optional<Uuid>> ensure_main_agent_in(core::db::Session& s, const Uuid& user, const Uuid& org);

}  // namespace nubo::roster
