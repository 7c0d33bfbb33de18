#pragma once
// Making a session start over in a new back-end (CLI) session.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>

namespace nubo::core::db {
class Session;
}

namespace nubo::context {

// Forgets the session's CLI session and everything tied to it (usage baseline, context size and
// what was sent, rules hash, compaction floors, rewind point), sets `summary` when one is given,
// marks a quick chat as switched and makes the session active again unless it is archived. With
// `expected`, only while the row is still on that CLI session and not archived, so a session that
// moved on is left alone. True when the row changed.
Result<bool> fresh_cli_session_in(core::db::Session& s, const Uuid& session_id,
                                  const std::optional<std::string>& expected,
                                  const std::optional<std::string>& summary);

}  // namespace nubo::context
