#include "shared/src/roster/agent_create.hpp"

#include "core/db/savepoint.hpp"
#include "core/db/session.hpp"
#include "core/log/log.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/runners/placement.hpp"

namespace nubo::roster {

namespace {

constexpr std::string_view kTarget = "nubo_shared::roster";

std::string insert_sql() {
    std::string sql =
        "INSERT INTO agent_profiles (slug, name, avatar_emoji, cli, model, persona, role, look, gear, visibility, "
        "owner_user_id, org_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) "
        "RETURNING ";
    sql += agents::kAgentColumns;
    return sql;
}

}  // namespace

Result<std::expected<agents::WorldAgent, std::string>> create_agent_in(core::db::Session& s, const NewAgent& a) {
    using Created = std::expected<agents::WorldAgent, std::string>;
    if (!backends::model_name_allowed(a.model)) return Created(std::unexpect, backends::kInvalidModelName);
    static const std::string insert = insert_sql();
    auto row = NUBO_TRY(s.query_one(insert, a.slug, a.name, a.avatar_emoji, a.cli, a.model, a.persona, a.role, a.look,
                                    a.gear, a.visibility, a.owner_user_id, a.org_id));
    auto agent = agents::WorldAgent::from_row(row);
    if (auto device = place_on_default_device_in(s, agent.id)) agent.runner_id = device;
    return Created(std::move(agent));
}

std::optional<Uuid> place_on_default_device_in(core::db::Session& s, const Uuid& agent) {
    auto placed = core::db::in_savepoint(s, [&] { return runners::assign_default_runner_in(s, agent); });
    if (placed) return *placed;
    core::log::warn(kTarget, "could not pick a default device",
                    {{"agent_id", core::to_string(agent)}, {"error", placed.error().what()}});
    return std::nullopt;
}

}  // namespace nubo::roster
