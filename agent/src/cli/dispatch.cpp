#include "agent/src/cli/dispatch.hpp"

#include "agent/src/claude/run.hpp"
#include "agent/src/codex/run.hpp"
#include "agent/src/cursor/run.hpp"
#include "agent/src/grok/run.hpp"
#include "agent/src/omp/run.hpp"
#include "agent/src/opencode/run.hpp"

namespace nubo::cli {

core::Task<Result<CliResult>> dispatch(CliOptions options, std::string backend) {
    if (backend == "omp") co_return co_await omp::run(std::move(options));
    if (backend == "grok") co_return co_await grok::run(std::move(options));
    if (backend == "codex") co_return co_await codex::run(std::move(options));
    if (backend == "cursor") co_return co_await cursor::run(std::move(options));
    if (backend == "opencode") co_return co_await opencode::run(std::move(options));
    co_return co_await claude::run_timed(std::move(options));
}

std::string backend_not_built(std::string_view backend) {
    return std::string(backend) + " runs are not part of this build of nubo-agent yet";
}

}  // namespace nubo::cli
