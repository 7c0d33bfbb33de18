#pragma once
// How a quest room's questions were settled: the counts by outcome, the average wait and the tokens
// the answers cost.
#include <cstdint>

namespace nubo::core::db {
class Row;
}
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::quests {

struct DecisionSummary {
    std::int64_t open = 0;
    std::int64_t answered_by_agent = 0;
    std::int64_t answered_by_person = 0;
    std::int64_t answered_by_lead = 0;
    std::int64_t passed_up = 0;
    std::int64_t assumed = 0;
    std::int64_t parked = 0;
    std::int64_t avg_wait_ms = 0;
    std::int64_t tokens = 0;

    static DecisionSummary from_row(const core::db::Row& row);
    void write_json(core::json::ObjectWriter& w) const;
    bool operator==(const DecisionSummary&) const = default;
};

}  // namespace nubo::quests
