#include "agent/src/codex/run.hpp"

#include "agent/src/cli/dispatch.hpp"

namespace nubo::codex {

core::Task<Result<cli::CliResult>> run(cli::CliOptions) {
    // The Codex back-end lands with its own work; until then its runs are refused plainly.
    co_return fail(cli::backend_not_built("Codex"));
}

}  // namespace nubo::codex
