#pragma once
// The world search: what of the world one viewer may see that matches a text, in sixteen lists.
#include "core/error.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/role.hpp"
#include "shared/src/search/hits.hpp"

#include <cstdint>
#include <string>

namespace nubo::world {
class WorldStore;
}

namespace nubo::search {

// The most hits per list, whatever the caller asks.
inline constexpr std::int64_t kMaxHits = 20;

// Searches `text` for the viewer in the organisation (the nil id when the viewer has none) at the
// viewer's access level. Each list holds at most `limit` hits (brought into 1..20); a trimmed
// text of fewer than two characters reads nothing and finds nothing. The lists are read side by
// side, each by one statement; the first database error fails the whole search.
core::Task<Result<SearchResults>> search_inner(const world::WorldStore& store, Uuid user, Uuid org, orgs::Role role,
                                               std::string text, std::int64_t limit, bool skip_agents);

}  // namespace nubo::search
