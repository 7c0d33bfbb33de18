#include "shared/src/runs/run_views.hpp"

#include "core/text.hpp"

namespace nubo::runs {

std::vector<SessionRun> matching_runs(const std::vector<SessionRun>& runs, const std::optional<std::string>& status,
                                      const std::optional<std::string>& kind, std::size_t count) {
    std::vector<SessionRun> out;
    for (const auto& run : runs) {
        if (out.size() >= count) break;
        if (status && run.status != *status) continue;
        if (kind && run.kind != *kind) continue;
        out.push_back(run);
    }
    return out;
}

std::vector<SessionBrief> visible_briefs(const std::vector<SessionBrief>& briefs, const std::set<Uuid>& listed,
                                         const std::set<Uuid>& private_ok) {
    std::vector<SessionBrief> out;
    for (const auto& b : briefs) {
        if (!listed.contains(b.agent_id)) continue;
        if (is_private_role(b.role) && !private_ok.contains(b.agent_id)) continue;
        out.push_back(b);
    }
    return out;
}

WorkSessions work_sessions(const std::vector<SessionBrief>& briefs) {
    WorkSessions out;
    for (const auto& b : briefs) {
        if (b.role != "task" || !b.working_dir || core::text::is_blank(*b.working_dir)) continue;
        if (b.attempt_state == "lost") continue;
        out.candidates.push_back(&b);
        if (b.attempt_state == "won") out.won.push_back(&b);
    }
    return out;
}

}  // namespace nubo::runs
