#include "shared/src/quests/phases.hpp"

namespace nubo::quests {

std::optional<std::string> single_prework_phase(const std::optional<nlohmann::json>& asked_by) {
    if (!asked_by || !asked_by->is_object()) return std::nullopt;
    auto it = asked_by->find("before_big_work_phase");
    if (it == asked_by->end() || !it->is_string()) return std::nullopt;
    const auto& phase = it->get_ref<const std::string&>();
    if (phase != "pending" && phase != "planning") return std::nullopt;
    return phase;
}

std::optional<std::vector<Uuid>> compare_candidates(const runs::AgentSession& session) {
    if (!session.asked_by || !session.asked_by->is_object()) return std::nullopt;
    auto it = session.asked_by->find("compare");
    if (it == session.asked_by->end() || !it->is_array()) return std::nullopt;
    std::vector<Uuid> out;
    for (const auto& entry : *it) {
        if (!entry.is_string()) continue;
        if (auto id = core::parse_uuid(entry.get_ref<const std::string&>())) out.push_back(*id);
    }
    return out;
}

}  // namespace nubo::quests
