#include "shared/src/reports/report.hpp"

#include "core/db/row.hpp"

namespace nubo::reports {

namespace {
template <class T>
std::optional<T> later_column(const core::db::Row& row, std::string_view column) {
    if (!row.has(column)) return std::nullopt;
    return row.get<std::optional<T>>(column);
}
}  // namespace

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
    r.org_id = later_column<Uuid>(row, "org_id");
    if (row.has("kind")) r.kind = row.get<std::string>("kind");
    r.canvas = later_column<nlohmann::json>(row, "canvas");
    r.practice = later_column<nlohmann::json>(row, "practice");
    r.challenge_id = later_column<Uuid>(row, "challenge_id");
    r.channel_id = later_column<Uuid>(row, "channel_id");
    if (row.has("format")) r.format = row.get<std::string>("format");
    r.share_token = later_column<std::string>(row, "share_token");
    return r;
}

}  // namespace nubo::reports
