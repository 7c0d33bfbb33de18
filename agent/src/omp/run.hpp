#pragma once
// One turn on omp: compaction, a steered RPC run, a rewind or a print-mode run.
#include "agent/src/cli/options.hpp"

#include "core/runtime.hpp"

namespace nubo::omp {

core::Task<Result<cli::CliResult>> run(cli::CliOptions options);

}  // namespace nubo::omp
