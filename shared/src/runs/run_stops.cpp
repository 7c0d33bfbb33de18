#include "shared/src/runs/run_stops.hpp"

#include "core/db/session.hpp"

#include <fmt/format.h>

namespace nubo::runs {

namespace {

constexpr std::string_view kRequestStop = R"sql(
    UPDATE session_runs SET stop_requested_by = $2 WHERE id = $1 AND status = 'running'
    RETURNING lease_id IS NOT NULL AS leased)sql";
constexpr std::string_view kWakeRuns = "SELECT pg_notify('session_runs', $1::text)";
constexpr std::string_view kFailLeased = R"sql(
    UPDATE session_runs SET status = 'failed', error = $2, finished_at = NOW()
     WHERE id = $1 AND status = 'running' AND lease_id IS NOT NULL)sql";
constexpr std::string_view kCancelLeases = R"sql(
    UPDATE runner_leases SET status = 'cancelled', finished_at = NOW() WHERE run_id = $1 AND status = 'active')sql";

}  // namespace

std::string stop_note(std::string_view by) {
    return fmt::format("Stopped by {}. Do not restart this work unless they ask.", by);
}

Result<std::optional<bool>> request_stop_in(core::db::Session& s, const Uuid& run, std::string_view by) {
    auto row = NUBO_TRY(s.query_opt(kRequestStop, run, by));
    if (!row) return std::optional<bool>{};
    NUBO_TRY(s.exec(kWakeRuns, run));
    return std::optional<bool>(row->get<bool>("leased"));
}

Result<bool> stop_runner_run_in(core::db::Session& s, const Uuid& run, std::string_view error) {
    if (NUBO_TRY(s.exec(kFailLeased, run, error)) != 1) return false;
    NUBO_TRY(s.exec(kCancelLeases, run));
    return true;
}

}  // namespace nubo::runs
