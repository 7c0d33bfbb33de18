#pragma once
// Which processes belong to a job: the children its spawn sink recorded that still run as the very
// processes recorded (same pid, same start to the microsecond), never a pid the system has since
// given to someone else.
#include "agent/src/cli/job.hpp"

#include "core/runtime.hpp"

#include <cstdint>
#include <vector>

namespace nubo::remote_runner {

// The recorded pids, in record order, whose live start equals the recorded one.
std::vector<std::uint32_t> live_pids(const cli::SpawnSink& sink);
// Whether the pid is such a live recorded child.
bool spawned_by(const cli::SpawnSink& sink, std::uint32_t pid);
// Ends the process trees of the live recorded children; nothing runs when there are none.
core::Task<void> terminate_processes(cli::SpawnSink sink);

}  // namespace nubo::remote_runner
