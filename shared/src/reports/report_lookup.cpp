#include "shared/src/reports/report_lookup.hpp"

#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/quests/task_rows.hpp"
#include "shared/src/reports/reports_sql.hpp"

namespace nubo::reports {

namespace {

const std::string kFind = R"sql(
    SELECT r.id, r.title, r.kind, r.canvas FROM world_reports r
     WHERE )sql" + reader_sql("r", "$1") + R"sql(
       AND ($2::uuid IS NULL OR r.org_id = $2)
       AND (starts_with(r.id::text, lower($3)) OR lower(r.title) = lower($3) OR r.slug = lower($3))
     ORDER BY (r.owner_user_id = $1) DESC, (lower(r.title) = lower($3)) DESC, r.updated_at DESC
     LIMIT 1)sql";

constexpr std::string_view kWorkspace = R"sql(
    SELECT id, title, kind, canvas FROM world_reports
     WHERE owner_user_id = $1 AND org_id = $2 AND task_id = $3 AND kind = 'canvas' AND practice IS NULL
     ORDER BY created_at, id
     LIMIT 1)sql";

ReportRef from_row(const core::db::Row& row) {
    return ReportRef{row.get<Uuid>("id"), row.get<std::string>("title"), row.get<std::string>("kind"),
                     row.get<std::optional<nlohmann::json>>("canvas")};
}

}  // namespace

std::string report_key(std::string_view reference) {
    auto key = core::text::trim(reference);
    if (key.starts_with("report:")) key = core::text::trim(key.substr(7));
    if (key.starts_with("[[") && key.ends_with("]]") && key.size() >= 4) key = key.substr(2, key.size() - 4);
    key = key.substr(0, key.find('|'));
    return std::string(core::text::trim(key));
}

Result<std::optional<ReportRef>> find_report_in(core::db::Session& s, const Uuid& person,
                                                const std::optional<Uuid>& org, std::string_view reference) {
    auto key = report_key(reference);
    if (key.empty()) return std::optional<ReportRef>{};
    auto row = NUBO_TRY(s.query_opt(kFind, person, org, key));
    if (!row) return std::optional<ReportRef>{};
    return std::optional<ReportRef>(from_row(*row));
}

Result<std::optional<ReportRef>> quest_workspace_in(core::db::Session& s, const Uuid& person, const Uuid& org,
                                                    const Uuid& quest) {
    auto counted = NUBO_TRY(quests::workspace_task_id_in(s, quest, person, org));
    if (!counted) return std::optional<ReportRef>{};
    auto row = NUBO_TRY(s.query_opt(kWorkspace, person, org, *counted));
    if (!row) return std::optional<ReportRef>{};
    return std::optional<ReportRef>(from_row(*row));
}

std::vector<std::string> canvas_item_ids(const nlohmann::json& canvas) {
    std::vector<std::string> out;
    if (!canvas.is_object()) return out;
    auto items = canvas.find("items");
    if (items == canvas.end() || !items->is_array()) return out;
    for (const auto& item : *items)
        if (item.is_object())
            if (auto id = item.find("id"); id != item.end() && id->is_string()) out.push_back(id->get<std::string>());
    return out;
}

}  // namespace nubo::reports
