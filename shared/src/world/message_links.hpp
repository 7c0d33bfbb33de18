#pragma once
// Resolving the references that texts make to messages ("msg:...") and reports ("[[Title]]",
// "report:..."). resolve_message, sees_message_as and expand_message_links are WorldStore
// methods (store.hpp); the report links run on the caller's connection or transaction.
#include "core/error.hpp"
#include "core/uuid.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::world {

// A linked message's excerpt keeps at most this many characters.
inline constexpr std::size_t kLinkExcerpt = 280;

// The reports, readable by the person in the organisation, that the text links to by title (in
// any letter case, or by slug) or by "report:" and an id prefix; `left_out` is never returned.
// Runs on the given connection, so it sees the caller's uncommitted writes.
Result<std::vector<Uuid>> resolve_report_links(core::db::Session& db, std::string_view text, const Uuid& person,
                                               const std::optional<Uuid>& org_id,
                                               const std::optional<Uuid>& left_out);

}  // namespace nubo::world
