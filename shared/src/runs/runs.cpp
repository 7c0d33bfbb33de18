#include "shared/src/runs/runs.hpp"

#include "core/db/session.hpp"

#include <string_view>

namespace nubo::runs {

namespace {

constexpr std::string_view kAgentOfRun = "SELECT agent_id FROM session_runs WHERE id = $1";

}  // namespace

Result<std::optional<Uuid>> agent_of_run_in(core::db::Session& s, const Uuid& run_id) {
    auto row = NUBO_TRY(s.query_opt(kAgentOfRun, run_id));
    if (!row) return std::optional<Uuid>{};
    return row->get<Uuid>("agent_id");
}

}  // namespace nubo::runs
