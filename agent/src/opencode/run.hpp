#pragma once
// One turn on OpenCode: its run configuration with the request's tool servers, then the run.
#include "agent/src/cli/options.hpp"

#include "core/runtime.hpp"

namespace nubo::opencode {

core::Task<Result<cli::CliResult>> run(cli::CliOptions options);

}  // namespace nubo::opencode
