#pragma once
// One run of Claude Code for a request, steering the session itself when the request carries a steering receiver.
#include "agent/src/cli/options.hpp"

#include "core/runtime.hpp"

namespace nubo::claude {

core::Task<Result<cli::CliResult>> run_timed(cli::CliOptions options);

}  // namespace nubo::claude
