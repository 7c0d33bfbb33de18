#pragma once
// The export of one person's agents and world in one organisation, to take to another
// installation: rows as the database gives them, stored secrets left out or masked. Keys and
// environment values are packed apart and never read here.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::portable {

struct Source {
    Uuid user_id{};
    Uuid org_id{};
    std::optional<std::string> org_name{};
    std::optional<Uuid> main_agent_id{};
    std::optional<std::string> app_url{};

    void write_json(core::json::ObjectWriter& w) const;
};

using Rows = std::vector<nlohmann::json>;

struct Bundle {
    Timestamp exported_at{};
    Source source{};
    Rows agents, memories, messages, skills, agent_skills, mcp_servers, agent_mcp_servers, subscriptions, omp_configs,
        schedules, feeds, rules, reports, regions, items, todos, teams, team_members, practice_attempts,
        practice_coach_prefs, quests, milestones;

    // {"format":"nubo.export","version":1,"exported_at":..., "source":..., then the arrays}.
    void write_json(core::json::ObjectWriter& w) const;
};

// The single column of every row of the statement, which takes the user ($1), the organisation
// ($2) and the agent ids ($3).
Result<Rows> export_rows_in(core::db::Session& s, std::string_view sql, const Uuid& user, const Uuid& org,
                            const std::vector<Uuid>& agents);

// A table the installation does not have exports as an empty array.
Result<Bundle> export_bundle_in(core::db::Session& s, const Uuid& user, const Uuid& org,
                                const std::optional<std::string>& app_url);

}  // namespace nubo::portable
