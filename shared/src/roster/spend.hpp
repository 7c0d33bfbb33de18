#pragma once
// What agents spend: whether an agent may start new work now, today's and lifetime dollars and
// tokens, and the usage report of a person's agents. The database itself pauses an agent at its
// daily budget (UTC days); these are the reads.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/usage/usage.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::roster {

// Why the agent may not start new work now: gone, paused (a pause wins), or over its daily
// budget; none when it may. The sentences speak of "your main agent" whichever agent is asked about.
Result<std::optional<std::string>> spend_blocker_in(core::db::Session& s, const Uuid& agent);

// Today's dollars and tokens (input and output; cached input does not count) of the agents that
// exist among the ids, in no particular order.
Result<std::vector<std::pair<Uuid, double>>> spent_today_in(core::db::Session& s, const std::vector<Uuid>& agents);
Result<std::vector<std::pair<Uuid, std::int64_t>>> tokens_today_in(core::db::Session& s,
                                                                   const std::vector<Uuid>& agents);

// Lifetime dollars and tokens (cached input included); (0, 0) for an agent without runs.
Result<std::pair<double, std::int64_t>> agent_cost_in(core::db::Session& s, const Uuid& agent);
// The same for several; agents without runs are absent. No ids, no query.
Result<std::map<Uuid, std::pair<double, std::int64_t>>> agent_costs_in(core::db::Session& s,
                                                                       const std::vector<Uuid>& agents);

// The report of the owner's agents (only the one given, when one is) over their runs of the last
// `days` days, clamped to 1 to 90.
Result<usage::UsageReport> usage_report_in(core::db::Session& s, const Uuid& owner, const std::optional<Uuid>& agent,
                                           std::int32_t days);

// One bucket of an agent's usage: "total", a UTC day "YYYY-MM-DD", a run kind, or a back-end and
// model joined by a space.
struct AgentUsageRow {
    std::string bucket{};
    std::int64_t runs = 0;
    double cost_usd = 0;
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t output_tokens = 0;

    static AgentUsageRow from_row(const core::db::Row& row);
    // The six keys in this order.
    void write_json(core::json::ObjectWriter& out) const;
};

// The agent usage route's answer: {days, total, per_day (newest first), per_kind and per_backend
// (costliest first, then most runs)}.
struct AgentUsage {
    std::int32_t days = 0;
    AgentUsageRow total{};
    std::vector<AgentUsageRow> per_day{};
    std::vector<AgentUsageRow> per_kind{};
    std::vector<AgentUsageRow> per_backend{};

    void write_json(core::json::ObjectWriter& out) const;
};

// The days an agent's usage report covers: 14 when not asked, else the asked number within 1 to 90.
std::int32_t usage_days(std::optional<std::int32_t> asked);
// The agent's runs of the last `days` days (24-hour days counted back from now), in total, per UTC
// day, per run kind and per back-end and model of their session.
Result<AgentUsage> agent_usage_in(core::db::Session& s, const Uuid& agent, std::int32_t days);

}  // namespace nubo::roster
