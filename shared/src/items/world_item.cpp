#include "shared/src/items/world_item.hpp"

#include "core/db/row.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include <chrono>

namespace nubo::items {

namespace {

constexpr std::size_t kShortId = 8;

std::string list_suffix(const nlohmann::json& data) {
    std::size_t done = 0, all = 0;
    if (data.is_object()) {
        auto items = data.find("items");
        if (items != data.end() && items->is_array()) {
            all = items->size();
            for (const auto& entry : *items) {
                if (!entry.is_object()) continue;
                auto flag = entry.find("done");
                if (flag != entry.end() && flag->is_boolean() && flag->get<bool>()) ++done;
            }
        }
    }
    return fmt::format(" {}/{} done", done, all);
}

std::string npc_suffix(const nlohmann::json& data) {
    if (!data.is_object()) return {};
    auto agent = data.find("agent_id");
    if (agent == data.end() || !agent->is_string()) return {};
    return " staffed by agent " + std::string(core::text::first_chars(agent->get_ref<const std::string&>(), kShortId));
}

std::string timer_suffix(const WorldItem& item) {
    if (!item.fires_at) return {};
    auto since_midnight = std::chrono::floor<std::chrono::seconds>(
        *item.fires_at - std::chrono::floor<std::chrono::days>(*item.fires_at));
    std::chrono::hh_mm_ss time(since_midnight);
    return fmt::format(" fires {:02}:{:02}:{:02} UTC [{}]", time.hours().count(), time.minutes().count(),
                       time.seconds().count(), item.status);
}

}  // namespace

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

void WorldItem::write_json(core::json::ObjectWriter& w) const {
    w.uuid("id", id)
        .string("kind", kind)
        .string("name", name)
        .uuid("owner_user_id", owner_user_id)
        .uuid("created_by_agent", created_by_agent)
        .value("data", data)
        .string("status", status)
        .field("fires_at", fires_at)
        .timestamp("created_at", created_at)
        .timestamp("updated_at", updated_at)
        .uuid("org_id", org_id)
        .uuid("region_id", region_id)
        .field_if_some("done_count", done_count);
}

Result<std::string> item_name(std::string_view name) {
    auto trimmed = core::text::trim(name);
    if (trimmed.empty()) return fail(std::string(kNoName));
    return std::string(trimmed);
}

nlohmann::json list_data(std::vector<std::string> entries, const std::optional<nlohmann::json>& extra) {
    auto items = nlohmann::json::array();
    for (auto& entry : entries) {
        auto text = core::text::trim(entry);
        if (!text.empty()) items.push_back({{"text", std::string(text)}, {"done", false}});
    }
    nlohmann::json data = {{"items", std::move(items)}};
    if (extra && extra->is_object() && !extra->empty()) data["note"] = *extra;
    return data;
}

std::string summary_line(const WorldItem& item) {
    auto line = "- " + item.kind + " " + item.name + " (" + core::to_string(item.id).substr(0, kShortId) + ")";
    if (item.kind == "list") line += list_suffix(item.data);
    else if (item.kind == "npc") line += npc_suffix(item.data);
    else if (item.kind == "timer") line += timer_suffix(item);
    return line;
}

}  // namespace nubo::items
