#pragma once
// The people store's read of a person's unfinished first conversation.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/onboarding/onboarding.hpp"

#include <optional>

namespace nubo::core::db {
class Session;
}

namespace nubo::orgs {

// The person's onboarding state while their onboarding has not ended, only when it is held with
// this agent; a stored value that does not read as the state counts as none.
Result<std::optional<onboarding::Onboarding>> onboarding_for_in(core::db::Session& s, const Uuid& user,
                                                                const Uuid& agent);

}  // namespace nubo::orgs
