#pragma once
// The long-running role of nubo-agent: logging, metrics and the open-file limit for both modes,
// then runner mode for the first argument "runner", else the world worker's boot.
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <string>
#include <vector>

namespace nubo::main {

// "runner" for exactly that first argument, else "world"; also the service name of logs and
// metrics.
std::string_view mode_of(const std::vector<std::string>& args);

// `args` are the command-line words after the program's path.
core::Task<Result<>> serve(std::vector<std::string> args, core::asio::io_context& io);

}  // namespace nubo::main
