#include "shared/src/world/agents.hpp"

#include "core/db/session.hpp"

#include <string>

namespace nubo::world {

WorldAgent WorldAgent::from_row(const core::db::Row& row) {
    return WorldAgent{
        .id = row.get<Uuid>("id"),
        .name = row.get<std::string>("name"),
        .cli = row.get<std::string>("cli"),
        .model = row.get<std::string>("model"),
        .owner_user_id = row.get_opt<Uuid>("owner_user_id"),
        .visibility = row.get<std::string>("visibility"),
        .org_id = row.get_opt<Uuid>("org_id"),
        .runner_id = row.get_opt<Uuid>("runner_id"),
    };
}

Result<std::optional<WorldAgent>> get_agent_in(core::db::Session& s, const Uuid& id) {
    static const std::string sql = "SELECT " + std::string(kAgentColumns) + " FROM agent_profiles WHERE id = $1";
    auto row = NUBO_TRY(s.query_opt(sql, id));
    if (!row) return std::optional<WorldAgent>{};
    return WorldAgent::from_row(*row);
}

}  // namespace nubo::world
