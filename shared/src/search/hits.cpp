#include "shared/src/search/hits.hpp"

#include "core/db/row.hpp"
#include "core/json/writer.hpp"

namespace nubo::search {

using core::db::Row;
using core::json::ObjectWriter;

AgentHit AgentHit::from_row(const Row& row) {
    return AgentHit{
        .id = row.get<Uuid>("id"),
        .name = row.get<std::string>("name"),
        .slug = row.get<std::string>("slug"),
        .avatar_emoji = row.get<std::string>("avatar_emoji"),
        .expertise = row.get_opt<std::string>("expertise"),
        .tags = row.get<std::vector<std::string>>("tags"),
    };
}

void AgentHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("name", name).field("slug", slug).field("avatar_emoji", avatar_emoji);
    w.field("expertise", expertise).field("tags", tags);
}

MessageHit MessageHit::from_row(const Row& row) {
    return MessageHit{
        .ref = row.get<std::string>("reference"),
        .kind = row.get<std::string>("kind"),
        .agent_id = row.get_opt<Uuid>("agent_id"),
        .agent_name = row.get_opt<std::string>("agent_name"),
        .agent_emoji = row.get_opt<std::string>("agent_emoji"),
        .channel_id = row.get_opt<Uuid>("channel_id"),
        .channel_name = row.get_opt<std::string>("channel_name"),
        .channel_kind = row.get_opt<std::string>("channel_kind"),
        .author = row.get<std::string>("author"),
        .author_kind = row.get<std::string>("author_kind"),
        .author_emoji = row.get_opt<std::string>("author_emoji"),
        .excerpt = row.get<std::string>("body"),
        .created_at = row.get<Timestamp>("created_at"),
        .task_id = row.get_opt<Uuid>("task_id"),
        .room_kind = row.get_opt<std::string>("room_kind"),
    };
}

void MessageHit::write_json(ObjectWriter& w) const {
    w.field("ref", ref).field("kind", kind).field("agent_id", agent_id).field("agent_name", agent_name);
    w.field("agent_emoji", agent_emoji).field("channel_id", channel_id).field("channel_name", channel_name);
    w.field("channel_kind", channel_kind).field("author", author).field("author_kind", author_kind);
    w.field("author_emoji", author_emoji).field("excerpt", excerpt).field("created_at", created_at);
    w.field_if_some("task_id", task_id).field_if_some("room_kind", room_kind);
}

ReportHit ReportHit::from_row(const Row& row) {
    return ReportHit{
        .id = row.get<Uuid>("id"),
        .title = row.get<std::string>("title"),
        .folder = row.get<std::string>("folder"),
        .visibility = row.get<std::string>("visibility"),
        .author_agent_id = row.get_opt<Uuid>("author_agent_id"),
        .excerpt = row.get<std::string>("excerpt"),
        .updated_at = row.get<Timestamp>("updated_at"),
        .kind = row.get<std::string>("kind"),
        .items = row.get<nlohmann::json>("items"),
        .practice = row.get_opt<nlohmann::json>("practice"),
    };
}

void ReportHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("title", title).field("folder", folder).field("visibility", visibility);
    w.field("author_agent_id", author_agent_id).field("excerpt", excerpt).field("updated_at", updated_at);
    w.field("kind", kind).field("items", items).field("practice", practice);
}

QuestHit QuestHit::from_row(const Row& row) {
    return QuestHit{
        .id = row.get<Uuid>("id"),
        .title = row.get<std::string>("title"),
        .status = row.get<std::string>("status"),
        .assigned_agent_id = row.get_opt<Uuid>("assigned_agent_id"),
        .updated_at = row.get_opt<Timestamp>("updated_at"),
        .plan_waiting = row.get<bool>("plan_waiting"),
        .decisions = std::nullopt,
    };
}

void QuestHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("title", title).field("status", status).field("assigned_agent_id", assigned_agent_id);
    w.field("updated_at", updated_at).field("plan_waiting", plan_waiting).field_if_some("decisions", decisions);
}

TodoHit TodoHit::from_row(const Row& row) {
    return TodoHit{
        .id = row.get<Uuid>("id"),
        .text = row.get<std::string>("text"),
        .status = row.get<std::string>("status"),
        .priority = row.get<std::int16_t>("priority"),
        .added_at = row.get<Timestamp>("added_at"),
    };
}

void TodoHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("text", text).field("status", status).field("priority", priority);
    w.field("added_at", added_at);
}

ListHit ListHit::from_row(const Row& row) {
    return ListHit{
        .id = row.get<Uuid>("id"),
        .kind = row.get<std::string>("kind"),
        .name = row.get<std::string>("name"),
        .status = row.get<std::string>("status"),
        .updated_at = row.get<Timestamp>("updated_at"),
    };
}

void ListHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("kind", kind).field("name", name).field("status", status).field("updated_at", updated_at);
}

ChannelHit ChannelHit::from_row(const Row& row) {
    return ChannelHit{
        .id = row.get<Uuid>("id"),
        .name = row.get<std::string>("name"),
        .topic = row.get_opt<std::string>("topic"),
    };
}

void ChannelHit::write_json(ObjectWriter& w) const { w.field("id", id).field("name", name).field("topic", topic); }

ScheduleHit ScheduleHit::from_row(const Row& row) {
    return ScheduleHit{
        .id = row.get<Uuid>("id"),
        .agent_id = row.get<Uuid>("agent_id"),
        .name = row.get<std::string>("name"),
        .kind = row.get<std::string>("kind"),
        .cron_expression = row.get_opt<std::string>("cron_expression"),
        .enabled = row.get<bool>("enabled"),
        .next_run_at = row.get_opt<Timestamp>("next_run_at"),
    };
}

void ScheduleHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("agent_id", agent_id).field("name", name).field("kind", kind);
    w.field("cron_expression", cron_expression).field("enabled", enabled).field("next_run_at", next_run_at);
}

FeedHit FeedHit::from_row(const Row& row) {
    return FeedHit{
        .id = row.get<Uuid>("id"),
        .agent_id = row.get<Uuid>("agent_id"),
        .name = row.get<std::string>("name"),
        .kind = row.get<std::string>("kind"),
        .paused = row.get<bool>("paused"),
    };
}

void FeedHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("agent_id", agent_id).field("name", name).field("kind", kind).field("paused", paused);
}

TeamHit TeamHit::from_row(const Row& row) {
    return TeamHit{
        .id = row.get<Uuid>("id"),
        .name = row.get<std::string>("name"),
        .purpose = row.get<std::string>("purpose"),
        .lead_agent_id = row.get_opt<Uuid>("lead_agent_id"),
    };
}

void TeamHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("name", name).field("purpose", purpose).field("lead_agent_id", lead_agent_id);
}

RegionHit RegionHit::from_row(const Row& row) {
    return RegionHit{
        .id = row.get<Uuid>("id"),
        .name = row.get<std::string>("name"),
        .theme = row.get<std::string>("theme"),
        .visibility = row.get<std::string>("visibility"),
        .mine = row.get<bool>("mine"),
    };
}

void RegionHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("name", name).field("theme", theme).field("visibility", visibility).field("mine", mine);
}

PlaceHit PlaceHit::from_row(const Row& row) {
    return PlaceHit{
        .id = row.get<Uuid>("id"),
        .kind = row.get<std::string>("kind"),
        .name = row.get<std::string>("name"),
        .region_id = row.get_opt<Uuid>("region_id"),
        .region_name = row.get_opt<std::string>("region_name"),
        .data = row.get<nlohmann::json>("data"),
    };
}

void PlaceHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("kind", kind).field("name", name).field("region_id", region_id);
    w.field("region_name", region_name).field("data", data);
}

RuleHit RuleHit::from_row(const Row& row) {
    return RuleHit{
        .id = row.get<Uuid>("id"),
        .scope = row.get<std::string>("scope"),
        .excerpt = row.get<std::string>("body"),
        .enabled = row.get<bool>("enabled"),
        .global = row.get<bool>("global"),
    };
}

void RuleHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("scope", scope).field("excerpt", excerpt).field("enabled", enabled).field("global", global);
}

KitHit KitHit::from_row(const Row& row) {
    return KitHit{
        .id = row.get<Uuid>("id"),
        .kind = row.get<std::string>("kind"),
        .name = row.get<std::string>("name"),
        .description = row.get<std::string>("description"),
        .agent_id = row.get<Uuid>("agent_id"),
    };
}

void KitHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("kind", kind).field("name", name).field("description", description);
    w.field("agent_id", agent_id);
}

DeviceHit DeviceHit::from_row(const Row& row) {
    return DeviceHit{
        .id = row.get<Uuid>("id"),
        .name = row.get<std::string>("name"),
        .platform = row.get<std::string>("platform"),
        .status = row.get<std::string>("status"),
    };
}

void DeviceHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("name", name).field("platform", platform).field("status", status);
}

PersonHit PersonHit::from_row(const Row& row) {
    return PersonHit{
        .id = row.get<Uuid>("id"),
        .name = row.get_opt<std::string>("name"),
        .email = row.get<std::string>("email"),
        .role = row.get<std::string>("role"),
    };
}

void PersonHit::write_json(ObjectWriter& w) const {
    w.field("id", id).field("name", name).field("email", email).field("role", role);
}

void SearchResults::write_json(ObjectWriter& w) const {
    w.field("agents", agents).field("messages", messages).field("reports", reports).field("quests", quests);
    w.field("todos", todos).field("lists", lists).field("channels", channels).field("schedules", schedules);
    w.field("feeds", feeds).field("teams", teams).field("regions", regions).field("places", places);
    w.field("rules", rules).field("kit", kit).field("devices", devices).field("people", people);
}

}  // namespace nubo::search
