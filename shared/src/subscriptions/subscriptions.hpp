#pragma once
// An agent's plain subscriptions: event types (or prefixes ending in ".") it follows without a
// filter and outside any quest. Filtered and quest subscriptions are kept apart and untouched.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::subscriptions {

inline constexpr std::size_t kMostPlain = 32;

// The agent's plain subscriptions, by event type.
Result<std::vector<std::string>> subscriptions_in(core::db::Session& s, const Uuid& agent);
// Removes `remove`, adds `add` (present ones stay) and gives the list now stored; fails, so that
// the caller's transaction rolls back, when that list is longer than kMostPlain.
Result<std::vector<std::string>> set_subscriptions_in(core::db::Session& s, const Uuid& agent,
                                                      const std::vector<std::string>& add,
                                                      const std::vector<std::string>& remove);

}  // namespace nubo::subscriptions
