#include "shared/src/clarifications/open_questions.hpp"

#include "core/db/session.hpp"

namespace nubo::clarifications {

namespace {

constexpr std::string_view kOpenQuestions = R"sql(
    SELECT (meta->>'task_id')::uuid AS quest, id, body FROM agent_messages
     WHERE kind = 'question' AND decision_status IN ('open', 'passed_up')
       AND meta->>'task_id' = ANY($1::text[])
     ORDER BY created_at, id)sql";

}  // namespace

Result<std::map<Uuid, std::vector<std::pair<Uuid, std::string>>>> open_questions_by_quest_in(
    core::db::Session& s, const std::vector<Uuid>& quests) {
    std::map<Uuid, std::vector<std::pair<Uuid, std::string>>> out;
    if (quests.empty()) return out;
    std::vector<std::string> ids;
    for (const auto& q : quests) ids.push_back(core::to_string(q));
    for (const auto& row : NUBO_TRY(s.query(kOpenQuestions, ids)))
        out[row.get<Uuid>("quest")].emplace_back(row.get<Uuid>("id"), row.get<std::string>("body"));
    return out;
}

}  // namespace nubo::clarifications
