#include "api/src/routes/world_bodies.hpp"

namespace nubo::routes::world_bodies {

NewListBody NewListBody::read_json(core::json::Reader& r) {
    NewListBody b;
    b.title = r.required<std::string>("title");
    b.items = r.defaulted<std::vector<std::string>>("items");
    return b;
}

ItemPatch ItemPatch::read_json(core::json::Reader& r) {
    ItemPatch p;
    p.name = r.optional<std::string>("name");
    p.data = r.optional<nlohmann::json>("data");
    p.status = r.optional<std::string>("status");
    p.group = r.optional<bool>("group").value_or(false);
    return p;
}

CreateSchedule CreateSchedule::read_json(core::json::Reader& r) {
    CreateSchedule c;
    c.name = r.required<std::string>("name");
    c.prompt = r.required<std::string>("prompt");
    c.cron_expression = r.optional<std::string>("cron_expression");
    c.run_at = r.optional<Timestamp>("run_at");
    c.kind = r.optional<std::string>("kind");
    return c;
}

ScheduleToggle ScheduleToggle::read_json(core::json::Reader& r) {
    ScheduleToggle t;
    t.prompt = r.optional<std::string>("prompt");
    t.cron_expression = r.optional<std::string>("cron_expression");
    t.enabled = r.optional<bool>("enabled");
    return t;
}

CreateRule CreateRule::read_json(core::json::Reader& r) {
    CreateRule c;
    c.body = r.required<std::string>("body");
    c.scope = r.optional<std::string>("scope");
    c.global = r.optional<bool>("global").value_or(false);
    return c;
}

UpdateRule UpdateRule::read_json(core::json::Reader& r) {
    UpdateRule u;
    u.body = r.optional<std::string>("body");
    u.scope = r.optional<std::string>("scope");
    u.model = r.optional<nlohmann::json>("model");
    u.enabled = r.optional<bool>("enabled");
    u.github_repos = r.optional<std::vector<std::string>>("github_repos");
    return u;
}

}  // namespace nubo::routes::world_bodies
