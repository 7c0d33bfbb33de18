#pragma once
// The fixed views that tools and routes build from run and session records.
#include "core/uuid.hpp"
#include "shared/src/runs/runs.hpp"
#include "shared/src/runs/sessions.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::runs {

// The run control tool: the first `count` runs, in list order, whose status and kind are the ones
// asked for (each test only when asked).
std::vector<SessionRun> matching_runs(const std::vector<SessionRun>& runs, const std::optional<std::string>& status,
                                      const std::optional<std::string>& kind, std::size_t count);

// The session list route: the briefs of the listed agents, private conversations only for the
// agents in `private_ok`.
std::vector<SessionBrief> visible_briefs(const std::vector<SessionBrief>& briefs, const std::set<Uuid>& listed,
                                         const std::set<Uuid>& private_ok);

// The sessions whose work the diff of a quest shows: its task sessions with a folder whose attempt
// did not lose, and among them those whose attempt won.
struct WorkSessions {
    std::vector<const SessionBrief*> candidates{};
    std::vector<const SessionBrief*> won{};
};
WorkSessions work_sessions(const std::vector<SessionBrief>& briefs);

}  // namespace nubo::runs
