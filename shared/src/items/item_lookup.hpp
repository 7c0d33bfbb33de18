#pragma once
// Finding one world item by the start of its id or its name, as its viewer may see it.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/items/world_item.hpp"

#include <optional>
#include <string_view>

namespace nubo::core::db {
class Session;
}

namespace nubo::items {

// The best visible item (not archived, of the kind when given, shared or the viewer's, in no
// region or an active one that is public or the viewer's) whose id starts with the reference or
// whose name is it in any case: the viewer's own first, then name matches, then the latest change.
Result<std::optional<WorldItem>> find_item_in(core::db::Session& s, const std::optional<Uuid>& viewer,
                                              const std::optional<Uuid>& org, const std::optional<std::string>& kind,
                                              std::string_view reference);

}  // namespace nubo::items
