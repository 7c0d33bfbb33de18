#pragma once
// `nubo-agent mcp`: the world's tool server over standard input and output, one JSON-RPC request
// per line and one answer line each. Plain `mcp` serves the tools on the database itself (the
// world worker's runs); `mcp runner` passes every request to the runner that started the job,
// over the job's socket. Standard output carries nothing but answer lines.
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <string>
#include <vector>

namespace nubo::main {

inline constexpr std::string_view kSocketGone = "runner MCP socket is gone";
inline constexpr std::string_view kRequestFailed = "runner MCP request failed";

// `args` are the command-line words after the program's path ("mcp" first). Runs until standard
// input ends.
core::Task<Result<>> run_mcp(std::vector<std::string> args);

}  // namespace nubo::main
