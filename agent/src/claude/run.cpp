#include "agent/src/claude/run.hpp"

#include "agent/src/cli/dispatch.hpp"

namespace nubo::claude {

core::Task<Result<cli::CliResult>> run_timed(cli::CliOptions) {
    // The Claude Code back-end lands with its own work; until then its runs are refused plainly.
    co_return fail(cli::backend_not_built("Claude Code"));
}

}  // namespace nubo::claude
