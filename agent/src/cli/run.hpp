#pragma once
// One request to a coding-agent back-end from start to end. Back-ends that cannot take a message
// into a running turn are supervised here: a steering message or a hung tool call stops the
// program's process tree, and the same session is resumed with the new text, as often as needed,
// all attempts folded into one result.
#include "agent/src/cli/dispatch.hpp"
#include "agent/src/cli/options.hpp"

#include "core/runtime.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace nubo::cli {

// How one attempt reaches its back-end; dispatch() unless a test stands in for it.
using Dispatcher = std::function<core::Task<Result<CliResult>>(CliOptions, std::string)>;

struct RunTimings {
    // How often a hung tool call is looked for.
    std::chrono::milliseconds tick{15'000};
};

// Checks the request (model, back-end enabled here, read-only mode), then runs it: directly for
// omp, codex, claude, lean runs and runs without a steering receiver; otherwise under the
// stop-and-resume loop. Children it starts are recorded in options.job.spawn_sink.
core::Task<Result<CliResult>> run(CliOptions options, std::string backend, Dispatcher dispatcher = {},
                                  RunTimings timings = {});

// With compact_first on a session being continued in place, a "/compact" run first (its failure
// only logged), then the request; the compaction's cost and tokens count for opencode and omp.
core::Task<Result<CliResult>> run_compacting(CliOptions options, std::string backend, bool compact_first,
                                             Dispatcher dispatcher = {});

}  // namespace nubo::cli
