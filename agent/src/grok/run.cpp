#include "agent/src/grok/run.hpp"

#include "agent/src/cli/dispatch.hpp"

namespace nubo::grok {

core::Task<Result<cli::CliResult>> run(cli::CliOptions) {
    // The Grok back-end lands with its own work; until then its runs are refused plainly.
    co_return fail(cli::backend_not_built("Grok"));
}

}  // namespace nubo::grok
