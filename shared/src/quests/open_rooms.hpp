#pragma once
// Which quest rooms a person may open, for readers that meet many rooms at once.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/viewer.hpp"

#include <set>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::quests {

// Of the rooms (quest ids), those of the viewer's organisation whose room the viewer may open
// (rooms::room_access_sql); no query for an empty list.
Result<std::set<Uuid>> open_rooms_in(core::db::Session& s, const std::vector<Uuid>& rooms, const orgs::Viewer& viewer);

}  // namespace nubo::quests
