#pragma once
// One run of Claude Code for a request: readied, its MCP configuration written, then driven either
// as a steerable session (standard input kept open for steering, interrupts of stuck tool calls and
// the background-task wait) or, for a lean run nobody steers, as one prompt read to its result.
#include "agent/src/cli/options.hpp"
#include "agent/src/cli/steering.hpp"

#include "core/process.hpp"
#include "core/runtime.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace nubo::claude {

// The run's own clocks; tests shorten them.
struct RunClocks {
    // How often stuck tool calls and the background wait are looked at.
    std::chrono::milliseconds tick{15'000};
    // How long a child that gave its result may take to finish before it is killed.
    std::chrono::milliseconds reap_grace{30'000};
};

core::Task<Result<cli::CliResult>> run_timed(cli::CliOptions options, RunClocks clocks = {});

// Drives one child whose standard input stays open until the work is done.
core::Task<Result<cli::CliResult>> run_steerable(core::process::Command command,
                                                 std::chrono::steady_clock::time_point started,
                                                 const cli::CliOptions& options, cli::SteerReceiver steer,
                                                 std::optional<std::string> expected,
                                                 const redaction::Redactor& redactor, RunClocks clocks);

}  // namespace nubo::claude
