#include "shared/src/runs/run_diagnosis.hpp"

#include "core/db/session.hpp"
#include "core/json/reader.hpp"

#include <string>
#include <string_view>

namespace nubo::runs {

namespace {

constexpr std::string_view kDiagnosis = "SELECT diagnosis::text AS diagnosis FROM session_runs WHERE id = $1";

const std::string& disk_waiting_sql(DiskScope scope) {
    auto build = [](std::string_view column) {
        return "SELECT DISTINCT " + std::string(column) + " AS id FROM session_runs WHERE " + std::string(column) +
               " = ANY($1) AND status = 'queued' AND waiting_for = 'disk'";
    };
    static const std::string kByRun = build("id");
    static const std::string kBySession = build("session_id");
    static const std::string kByQuest = build("task_id");
    switch (scope) {
        case DiskScope::run: return kByRun;
        case DiskScope::session: return kBySession;
        case DiskScope::quest: break;
    }
    return kByQuest;
}

}  // namespace

Result<std::optional<run_causes::Diagnosis>> run_diagnosis_in(core::db::Session& s, const Uuid& run_id) {
    auto row = NUBO_TRY(s.query_opt(kDiagnosis, run_id));
    if (!row) return std::optional<run_causes::Diagnosis>{};
    auto text = row->get_opt<std::string>("diagnosis");
    if (!text) return std::optional<run_causes::Diagnosis>{};
    auto diagnosis = core::json::read<run_causes::Diagnosis>(*text);
    if (!diagnosis) return std::optional<run_causes::Diagnosis>{};
    return std::optional<run_causes::Diagnosis>(std::move(*diagnosis));
}

Result<std::set<Uuid>> disk_waiting_in(core::db::Session& s, DiskScope scope, const std::vector<Uuid>& ids) {
    std::set<Uuid> out;
    if (ids.empty()) return out;
    auto rows = NUBO_TRY(s.query(disk_waiting_sql(scope), ids));
    for (auto row : rows) out.insert(row.get<Uuid>("id"));
    return out;
}

}  // namespace nubo::runs
