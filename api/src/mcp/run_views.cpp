#include "api/src/mcp/run_views.hpp"

#include "api/src/mcp/text.hpp"
#include "core/time.hpp"

namespace nubo::mcp {

namespace {

constexpr std::size_t kErrorChars = 600;

nlohmann::json time_or_null(const std::optional<Timestamp>& t) {
    return t ? nlohmann::json(core::to_rfc3339(*t)) : nlohmann::json();
}

}  // namespace

bool status_shows(const runs::SessionRun& run, bool all_runs) {
    if (run.kind == "turn" && run.status == "completed") return false;
    bool talk = run.kind == "turn" || run.kind == "aside" || run.kind == "quick" || run.kind == "direct";
    return all_runs || !talk;
}

nlohmann::json status_run(const runs::SessionRun& run) {
    return {{"id", core::to_string(run.id)},
            {"kind", run.kind},
            {"status", run.status},
            {"quest", run.task_id ? nlohmann::json(core::to_string(*run.task_id)) : nlohmann::json()},
            {"started_at", time_or_null(run.started_at)},
            {"finished_at", time_or_null(run.finished_at)},
            {"cost_usd", run.cost_usd},
            {"error", run.error ? nlohmann::json(clip(*run.error, kErrorChars)) : nlohmann::json()}};
}

bool quest_shows(const runs::SessionRunView& view) {
    return view.run.status == "running" || view.run.status == "queued";
}

nlohmann::json quest_run(const runs::SessionRunView& view) {
    return {{"id", core::to_string(view.run.id)},
            {"kind", view.run.kind},
            {"status", view.run.status},
            {"waiting_for", view.waiting_for ? nlohmann::json(*view.waiting_for) : nlohmann::json()},
            {"started_at", time_or_null(view.run.started_at)}};
}

}  // namespace nubo::mcp
