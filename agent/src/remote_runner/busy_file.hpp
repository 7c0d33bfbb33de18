#pragma once
// The busy marker: a file "busy" in the runner root holding how many jobs run right now, so that
// programs outside the runner (the desktop application's updater) can tell without asking it.
#include "agent/src/remote_runner/running_jobs.hpp"

#include "core/error.hpp"
#include "core/runtime.hpp"

#include <cstddef>
#include <filesystem>

namespace nubo::remote_runner {

// Replaces the marker's content with the count in decimal. Written beside it and renamed into
// place, so a reader never finds it empty or half-written.
Result<> write_busy_marker(const std::filesystem::path& root, std::size_t count);

// Writes the count at once and then within about 2 seconds of each change, for the life of the
// process; a failed write is tried again at the next turn, without logging.
void spawn_busy_file(core::Executor ex, const std::filesystem::path& root, SharedRunningJobs running);

}  // namespace nubo::remote_runner
