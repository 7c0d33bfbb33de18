#pragma once
// One turn on the grok program.
#include "agent/src/cli/options.hpp"

#include "core/runtime.hpp"

namespace nubo::grok {

core::Task<Result<cli::CliResult>> run(cli::CliOptions options);

}  // namespace nubo::grok
