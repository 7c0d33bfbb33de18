#pragma once
// One request handed to the coding-agent back-end of its name.
#include "agent/src/cli/options.hpp"

#include "core/runtime.hpp"

#include <string>
#include <string_view>

namespace nubo::cli {

// omp, grok, codex, cursor and opencode by their exact names; every other name runs Claude Code.
// The back-end's result is returned unchanged.
core::Task<Result<CliResult>> dispatch(CliOptions options, std::string backend);

// The refusal of a back-end whose runs this build of the agent program does not have.
std::string backend_not_built(std::string_view backend);

}  // namespace nubo::cli
