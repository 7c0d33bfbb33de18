#include "shared/src/reports/report.hpp"

#include "core/db/row.hpp"

namespace nubo::reports {

Report Report::from_row(const core::db::Row& row) {
    Report r;
    r.id = row.get<Uuid>("id");
    r.owner_user_id = row.get<Uuid>("owner_user_id");
    r.author_agent_id = row.get_opt<Uuid>("author_agent_id");
    r.author_user_id = row.get_opt<Uuid>("author_user_id");
    r.title = row.get<std::string>("title");
    r.slug = row.get<std::string>("slug");
    r.body = row.get<std::string>("body");
    r.tags = row.get<std::vector<std::string>>("tags");
    r.folder = row.get<std::string>("folder");
    r.pinned = row.get<bool>("pinned");
    r.visibility = row.get<std::string>("visibility");
    r.links = row.get<std::vector<Uuid>>("links");
    r.revision = row.get<std::int32_t>("revision");
    r.task_id = row.get_opt<Uuid>("task_id");
    r.created_at = row.get<Timestamp>("created_at");
    r.updated_at = row.get<Timestamp>("updated_at");
    r.org_id = row.get_if_selected<Uuid>("org_id");
    if (row.has("kind")) r.kind = row.get<std::string>("kind");
    r.canvas = row.get_if_selected<nlohmann::json>("canvas");
    r.practice = row.get_if_selected<nlohmann::json>("practice");
    r.challenge_id = row.get_if_selected<Uuid>("challenge_id");
    r.channel_id = row.get_if_selected<Uuid>("channel_id");
    if (row.has("format")) r.format = row.get<std::string>("format");
    r.share_token = row.get_if_selected<std::string>("share_token");
    return r;
}

}  // namespace nubo::reports
