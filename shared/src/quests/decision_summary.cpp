#include "shared/src/quests/decision_summary.hpp"

#include "core/db/row.hpp"
#include "core/json/writer.hpp"

namespace nubo::quests {

DecisionSummary DecisionSummary::from_row(const core::db::Row& row) {
    return {
        .open = row.get<std::int64_t>("open"),
        .answered_by_agent = row.get<std::int64_t>("answered_by_agent"),
        .answered_by_person = row.get<std::int64_t>("answered_by_person"),
        .answered_by_lead = row.get<std::int64_t>("answered_by_lead"),
        .passed_up = row.get<std::int64_t>("passed_up"),
        .assumed = row.get<std::int64_t>("assumed"),
        .parked = row.get<std::int64_t>("parked"),
        .avg_wait_ms = row.get<std::int64_t>("avg_wait_ms"),
        .tokens = row.get<std::int64_t>("tokens"),
    };
}

void DecisionSummary::write_json(core::json::ObjectWriter& w) const {
    w.integer("open", open)
        .integer("answered_by_agent", answered_by_agent)
        .integer("answered_by_person", answered_by_person)
        .integer("answered_by_lead", answered_by_lead)
        .integer("passed_up", passed_up)
        .integer("assumed", assumed)
        .integer("parked", parked)
        .integer("avg_wait_ms", avg_wait_ms)
        .integer("tokens", tokens);
}

}  // namespace nubo::quests
