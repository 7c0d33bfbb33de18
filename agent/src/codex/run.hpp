#pragma once
// One turn on Codex: compaction, a steered app-server run, a rewind or a one-shot run.
#include "agent/src/cli/options.hpp"

#include "core/runtime.hpp"

namespace nubo::codex {

core::Task<Result<cli::CliResult>> run(cli::CliOptions options);

}  // namespace nubo::codex
