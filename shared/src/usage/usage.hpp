#pragma once
// The records of the usage and cost report of a person's agents, and the pure steps that finish
// it: grouping failed runs by cause and estimating the dollars of runs whose back-end reports only
// tokens.
#include "core/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Row;
}
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::usage {

// One line per agent, session back-end and model, and run kind.
struct UsageRow {
    Uuid agent_id{};
    std::string agent{};
    std::string agent_cli{};    // what the agent is set to now
    std::string agent_model{};
    std::string cli{};  // the sessions' back-end and model
    std::string model{};
    std::string kind{};
    std::int64_t runs = 0;
    std::int64_t completed = 0;
    std::int64_t failed = 0;
    std::int64_t timed_out = 0;
    double cost_usd = 0;
    std::int64_t input_tokens = 0;
    std::int64_t cached_input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::optional<double> avg_secs{};
    std::optional<double> max_secs{};
    bool estimated = false;  // the dollars were estimated from the tokens

    static UsageRow from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& out) const;
};

// One quest and what its runs cost.
struct QuestCost {
    Uuid task_id{};
    std::string title{};
    std::string status{};
    std::string agent{};
    std::int64_t runs = 0;
    std::int64_t failed = 0;  // failed or timed out
    double cost_usd = 0;
    std::optional<std::int32_t> time_limit_secs{};

    static QuestCost from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& out) const;
};

struct FailureSample {
    std::string agent{};
    std::string kind{};
    std::string status{};
    std::optional<std::string> error{};

    static FailureSample from_row(const core::db::Row& row);
};

struct FailureGroup {
    std::string agent{};
    std::string kind{};
    std::string cause{};
    std::int64_t count = 0;
    std::string example{};  // the first failure's error, described and cut

    void write_json(core::json::ObjectWriter& out) const;
};

struct UsageReport {
    std::int32_t days = 0;
    std::vector<UsageRow> rows{};
    std::vector<QuestCost> quests{};
    std::vector<FailureGroup> failures{};

    void write_json(core::json::ObjectWriter& out) const;
};

// Groups by (agent, kind, cause), most frequent first; equal counts by key.
std::vector<FailureGroup> group_failures(std::vector<FailureSample> samples);

// A token count for people: "999", "2k", "1.2M" (halves to even).
std::string tokens(std::int64_t count);
// The report as plain text for a person or an agent.
std::string render(const UsageReport& report);

// A codex or cursor row without dollars gets them from its tokens at list prices, when the model
// has a price and the estimate is above 0.
UsageRow estimate_unpriced(UsageRow row);

}  // namespace nubo::usage
