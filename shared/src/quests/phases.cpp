#include "shared/src/quests/phases.hpp"

#include "core/db/session.hpp"

#include <string_view>

namespace nubo::quests {

namespace {

// Steered runs went into another run and count neither as the owner nor as a rival.
constexpr std::string_view kOwnsSinglePrework = R"sql(
    SELECT EXISTS (
        SELECT 1 FROM session_runs r JOIN agent_sessions s ON s.id = r.session_id
         WHERE s.id = $1 AND r.id = $2
           AND r.kind IN ('task', 'followup') AND r.status = 'completed' AND r.steered_into IS NULL
           AND r.agent_id = s.agent_id AND r.task_id IS NOT DISTINCT FROM s.task_id
           AND s.role = 'task' AND s.status <> 'archived'
           AND s.asked_by->>'before_big_work_phase' IN ('pending', 'planning')
           AND NOT EXISTS (
               SELECT 1 FROM session_runs o
                WHERE o.session_id = s.id AND o.id <> r.id AND o.kind IN ('task', 'followup')
                  AND o.steered_into IS NULL
                  AND (o.status IN ('queued', 'running')
                       OR (o.status = 'completed'
                           AND (COALESCE(o.finished_at, o.created_at), o.id)
                               > (COALESCE(r.finished_at, r.created_at), r.id)))))
)sql";

}  // namespace

std::optional<std::string> single_prework_phase(const std::optional<nlohmann::json>& asked_by) {
    if (!asked_by || !asked_by->is_object()) return std::nullopt;
    auto it = asked_by->find("before_big_work_phase");
    if (it == asked_by->end() || !it->is_string()) return std::nullopt;
    const auto& phase = it->get_ref<const std::string&>();
    if (phase != "pending" && phase != "planning") return std::nullopt;
    return phase;
}

std::optional<std::vector<Uuid>> compare_candidates(const std::optional<nlohmann::json>& asked_by) {
    if (!asked_by || !asked_by->is_object()) return std::nullopt;
    auto it = asked_by->find("compare");
    if (it == asked_by->end() || !it->is_array()) return std::nullopt;
    std::vector<Uuid> out;
    for (const auto& entry : *it) {
        if (!entry.is_string()) continue;
        if (auto id = core::parse_uuid(entry.get_ref<const std::string&>())) out.push_back(*id);
    }
    return out;
}

Result<bool> owns_single_prework_in(core::db::Session& s, const Uuid& session_id, const Uuid& run_id) {
    return s.query_scalar<bool>(kOwnsSinglePrework, session_id, run_id);
}

}  // namespace nubo::quests
