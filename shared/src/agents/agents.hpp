#pragma once
// The agent profile record: one row of agent_profiles with three values computed as it is read
// (whether it is somebody's main agent, its device's name, its open background jobs), the one
// select list through which every agent query reads it, and its JSON form.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::agents {

// A plain value: it owns everything in it and nothing refers back to the database. The fields
// are in the order of the JSON form; the schema checks their value sets.
struct WorldAgent {
    Uuid id{};
    std::string slug{};  // the handle
    std::string name{};
    std::string avatar_emoji{};
    std::string cli{};  // the back-end the agent runs on
    std::string model{};
    std::optional<std::string> system_prompt_addendum{};
    std::optional<std::string> persona{};
    std::string role = "worker";  // "worker" or "assistant"
    nlohmann::json look = nlohmann::json::object();
    nlohmann::json gear = nlohmann::json::object();
    std::string status = "idle";
    std::optional<std::string> status_detail{};
    std::optional<Uuid> owner_user_id{};
    std::string visibility = "private";  // "private" or "public"
    std::optional<std::string> paused_reason{};
    std::optional<Timestamp> archived_at{};
    std::optional<Timestamp> archive_delete_at{};
    std::vector<std::string> tags{};
    std::optional<std::string> expertise{};
    std::optional<Uuid> runner_id{};
    std::optional<std::string> runner_name{};
    Timestamp created_at{};
    std::vector<std::string> revoked_powers{};
    std::string approval_mode = "auto";
    std::optional<nlohmann::json> reviewer{};
    std::optional<double> daily_budget_usd{};
    std::optional<std::int64_t> daily_token_budget{};
    std::optional<Uuid> org_id{};
    std::string quest_context = "lean";
    std::string asking = "off";
    nlohmann::json crew_variants = nlohmann::json::array();
    bool is_main = false;
    // The open background runs: {run_id, session_id, task_id, kind, status, title, activity,
    // waiting, started_at} each, oldest first; [] when there are none.
    nlohmann::json jobs = nlohmann::json::array();

    // Reads the columns of kAgentColumns by name; a missing or mistyped column throws the
    // database layer's DecodeError naming it.
    static WorldAgent from_row(const core::db::Row& row);

    // True unless the exact name (no trimming, case kept) is among the revoked powers.
    bool has_power(std::string_view power) const;

    // The 34 members, in field order, absent values as null. Views that add keys of their own
    // write these first and theirs after; core::json::to_text gives the record alone.
    void write_json(core::json::ObjectWriter& out) const;
};

// The select list of every query that returns agents, between SELECT and FROM agent_profiles or
// after RETURNING. Everything but agent_profiles is read in subqueries with their own aliases
// (u, om, r, jr, js, jt, wr), so a query that uses it joins no table with columns of these names.
extern const std::string_view kAgentColumns;

// "SELECT <kAgentColumns> FROM agent_profiles " followed by `rest`.
std::string select_agents_sql(std::string_view rest);

}  // namespace nubo::agents
