#pragma once
// An agent's automatic context cleanup: from how many tokens its main session is compacted or
// reset without being asked.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/context/context.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::roster {

// The agent's settings; no threshold and compaction for an agent that does not exist.
Result<context::AutoContext> auto_context_in(core::db::Session& s, const Uuid& agent);

// The entry the cleanup writes once it has queued a compaction or reset.
void log_auto_cleanup(const Uuid& agent, std::int64_t limit, std::int64_t used, context::AutoAction action,
                      const std::optional<std::string>& fallback);

}  // namespace nubo::roster
