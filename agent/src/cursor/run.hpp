#pragma once
// One turn on Cursor Agent: the request's tool servers as a temporary plugin, the project
// permissions that allow only those (and keep the runner's private paths unread), then the run.
#include "agent/src/cli/options.hpp"
#include "agent/src/cursor/files.hpp"

#include "core/runtime.hpp"

#include <optional>

namespace nubo::cursor {

core::Task<Result<cli::CliResult>> run(cli::CliOptions options);
// The program's own run, given the plugin folder when the request has tool servers.
core::Task<Result<cli::CliResult>> run_inner(cli::CliOptions options, std::optional<fs::path> plugin_folder);

}  // namespace nubo::cursor
