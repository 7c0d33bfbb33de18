#include "shared/src/items/world_item.hpp"

#include "core/db/row.hpp"

namespace nubo::items {

WorldItem WorldItem::from_row(const core::db::Row& row) {
    WorldItem i;
    i.id = row.get<Uuid>("id");
    i.kind = row.get<std::string>("kind");
    i.name = row.get<std::string>("name");
    i.owner_user_id = row.get_opt<Uuid>("owner_user_id");
    i.created_by_agent = row.get_opt<Uuid>("created_by_agent");
    i.data = row.get<nlohmann::json>("data");
    i.status = row.get<std::string>("status");
    i.fires_at = row.get_opt<Timestamp>("fires_at");
    i.created_at = row.get<Timestamp>("created_at");
    i.updated_at = row.get<Timestamp>("updated_at");
    i.org_id = row.get_if_selected<Uuid>("org_id");
    i.region_id = row.get_if_selected<Uuid>("region_id");
    i.done_count = row.get_if_selected<std::int64_t>("done_count");
    return i;
}

}  // namespace nubo::items
