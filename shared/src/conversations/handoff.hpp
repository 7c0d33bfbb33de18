#pragma once
// The memory a fresh mind of an agent starts from when its main conversation cannot come along:
// a lead-in chosen by the caller and the agent's recent quests.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <string>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::conversations {

// "<lead> Your recent quests:" and one line per quest assigned to the agent, most recently
// updated first, at most 10: "- [status] title", with " :: " and the first 300 characters of its
// result when it has one.
Result<std::string> handoff_memory_in(core::db::Session& s, const Uuid& agent, std::string_view lead);

}  // namespace nubo::conversations
