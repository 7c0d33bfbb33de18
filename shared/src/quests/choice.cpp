#include "shared/src/quests/choice.hpp"

namespace nubo::quests {

QuestChoice QuestChoice::read_json(core::json::Reader& r) {
    QuestChoice c;
    c.plan_first = r.optional<bool>("plan_first");
    c.attempts = r.optional<std::int64_t>("attempts");
    c.attempt_variants = r.optional<std::vector<nlohmann::json>>("attempt_variants");
    c.ci_feedback = r.optional<bool>("ci_feedback");
    c.pace = r.optional<std::string>("pace");
    c.context = r.optional<std::string>("context");
    c.asking = r.optional<std::string>("asking");
    c.crew_size = r.optional<std::int64_t>("crew_size");
    c.crew_variants = r.optional<std::vector<nlohmann::json>>("crew_variants");
    c.executor = r.optional<nlohmann::json>("executor");
    return c;
}

}  // namespace nubo::quests
