#include "agent/src/omp/run.hpp"

#include "agent/src/cli/dispatch.hpp"

namespace nubo::omp {

core::Task<Result<cli::CliResult>> run(cli::CliOptions) {
    // The omp back-end lands with its own work; until then its runs are refused plainly.
    co_return fail(cli::backend_not_built("omp"));
}

}  // namespace nubo::omp
