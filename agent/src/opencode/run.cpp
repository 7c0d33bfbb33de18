#include "agent/src/opencode/run.hpp"

#include "agent/src/cli/dispatch.hpp"

namespace nubo::opencode {

core::Task<Result<cli::CliResult>> run(cli::CliOptions) {
    // The OpenCode back-end lands with its own work; until then its runs are refused plainly.
    co_return fail(cli::backend_not_built("OpenCode"));
}

}  // namespace nubo::opencode
