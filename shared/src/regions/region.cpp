#include "shared/src/regions/region.hpp"

#include "core/db/row.hpp"

namespace nubo::regions {

Region Region::from_row(const core::db::Row& row) {
    Region r;
    r.id = row.get<Uuid>("id");
    r.owner_user_id = row.get<Uuid>("owner_user_id");
    r.name = row.get<std::string>("name");
    r.slug = row.get<std::string>("slug");
    r.theme = row.get<std::string>("theme");
    r.seed = row.get<std::int64_t>("seed");
    r.visibility = row.get<std::string>("visibility");
    r.status = row.get<std::string>("status");
    r.created_by_agent = row.get_opt<Uuid>("created_by_agent");
    r.data = row.get<nlohmann::json>("data");
    r.created_at = row.get<Timestamp>("created_at");
    r.updated_at = row.get<Timestamp>("updated_at");
    r.org_id = row.get_if_selected<Uuid>("org_id");
    return r;
}

}  // namespace nubo::regions
