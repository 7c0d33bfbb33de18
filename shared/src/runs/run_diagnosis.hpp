#pragma once
// Reading why runs fail or wait: a run's stored diagnosis, and which runs, sessions or quests have
// queued work that waits for disk space on its device.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/run_causes/diagnosis.hpp"

#include <optional>
#include <set>
#include <vector>

namespace nubo::core::db {
class Session;
}

namespace nubo::runs {

// None for a missing run, a run without a diagnosis, or a stored value that does not read as one.
Result<std::optional<run_causes::Diagnosis>> run_diagnosis_in(core::db::Session& s, const Uuid& run_id);

// What the ids of disk_waiting_in name.
enum class DiskScope { run, session, quest };

// Those of the ids with a queued run waiting for disk. No ids: no query.
Result<std::set<Uuid>> disk_waiting_in(core::db::Session& s, DiskScope scope, const std::vector<Uuid>& ids);

}  // namespace nubo::runs
