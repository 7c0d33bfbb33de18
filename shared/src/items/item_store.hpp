#pragma once
// The store's operations on world items for people: what they see at the top level of the world,
// one item, a new list, and a change of an item with its event.
#include "core/error.hpp"
#include "shared/src/items/world_item.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::items {

// The kinds every member of an organisation sees; lists and timers are their owner's.
inline const std::vector<std::string> kTownKinds = {"building", "decoration", "critter", "portal", "npc"};

// The items of the organisation in `region` (none: the top level) that the owner may see: the
// `shared_kinds`, their own, or everything with `see_all`; portals only to regions they may
// enter. Done timers are folded into one row per group (owner, agent, name, whether an agent set
// a reminder), the oldest, with done_count. By creation time, then id.
Result<std::vector<WorldItem>> items_for_in(core::db::Session& s, const std::optional<Uuid>& owner,
                                            const std::vector<std::string>& shared_kinds, bool see_all,
                                            const std::optional<Uuid>& region, const std::optional<Uuid>& org);
// One item the person may open: their own list or timer, or a building or character, not
// archived, of `org`, in no region or one they may enter.
Result<std::optional<WorldItem>> item_for_viewer_in(core::db::Session& s, const Uuid& id, const Uuid& user,
                                                    const Uuid& org, bool admin);
// Any item by id, whatever its status.
Result<std::optional<WorldItem>> get_item_in(core::db::Session& s, const Uuid& id);
// A new list with its first entries, and its "item.created" event.
Result<WorldItem> create_list_in(core::db::Session& s, const Uuid& owner, const Uuid& org, const std::string& title,
                                 const std::vector<std::string>& entries, const std::optional<nlohmann::json>& note,
                                 const std::optional<Uuid>& created_by_agent, const std::optional<Uuid>& region);

// A change of an item: each field given replaces the stored one.
struct ItemChange {
    std::optional<std::string> name;
    std::optional<nlohmann::json> data;
    std::optional<std::string> status;
    bool group = false;  // archiving a done timer archives the rest of its group too
};
// Applies the change to `item` (as read) with its event ("item.removed" when it ends archived,
// else "item.updated"); none when the item is gone.
Result<std::optional<WorldItem>> change_item_in(core::db::Session& s, const WorldItem& item, const ItemChange& change);

// When the next active timer fires or the next open to-do nudges; none when nothing waits.
Result<std::optional<Timestamp>> next_timer_at_in(core::db::Session& s);

}  // namespace nubo::items
