#pragma once
// Runs the real nubo-agent binary to its end for end-to-end tests: its arguments, an environment
// built from scratch (PATH and HOME on top of what the test gives), a text on its standard input,
// and what it wrote to standard output and standard error kept apart.
#include "core/process.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nubo::testing {

// The binary built beside these tests (its path is known only to the file that defines it).
const char* agent_binary();
// The folder of the agent's tests in this checkout (fixtures, prompt snapshots).
const char* agent_tests_dir();

struct AgentRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// `program` is the path it is started by (a link to the binary gives it another name).
inline AgentRun run_agent(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                          std::string input = {}, std::optional<std::string> folder = std::nullopt,
                          std::string program = agent_binary()) {
    TempDir dir;
    auto input_file = dir.write("input", input);
    // sh only redirects standard input; the program replaces it and keeps its argument vector.
    core::process::Command command("/bin/sh", {"-c", "f=$1; shift; exec \"$@\" < \"$f\"", "sh", input_file, program});
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.env_clear();
    // The sanitizers' settings reach the program too, which is built with the same sanitizers.
    for (const char* keep : {"PATH", "HOME", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* v = std::getenv(keep); v && !env.contains(keep)) command.env(keep, v);
    for (const auto& [k, v] : env) command.env(k, v);
    command.folder = std::move(folder);
    command.err = core::process::Stdio::pipe;
    auto finished = core::process::run(command);
    if (!finished) return {std::nullopt, {}, finished.error().what()};
    return {finished->status, std::move(finished->out), std::move(finished->err)};
}

}  // namespace nubo::testing
