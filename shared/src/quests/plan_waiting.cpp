#include "shared/src/quests/plan_waiting.hpp"

namespace nubo::quests {

std::string plan_waiting_sql(std::string_view quest) {
    std::string q(quest);
    return "(" + q + ".status NOT IN ('done', 'cancelled') AND EXISTS (SELECT 1 FROM agent_sessions s WHERE s.task_id = " +
           q + ".id AND s.plan_state = 'awaiting' AND s.status <> 'archived'))";
}

}  // namespace nubo::quests
