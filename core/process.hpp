#pragma once
// Short-lived child programs whose output is read whole: the host probes (git settings, key
// fingerprints). The child gets an argument vector, never a shell string. Blocking: run these on
// the blocking pool.
#include "core/error.hpp"

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace nubo::core::process {

struct Command {
    Command(std::string program_, std::vector<std::string> args_ = {})
        : program(std::move(program_)), args(std::move(args_)) {}

    // A name without "/" is looked up on the PATH of the environment the child gets.
    std::string program;
    std::vector<std::string> args;
    // The child's working folder; none keeps the caller's.
    std::optional<std::string> folder;
    // The child's whole environment as NAME=VALUE; none passes the process's own on.
    std::optional<std::vector<std::string>> environment;
    // Standard input is always the null device; standard error is too unless it is kept.
    bool keep_stderr = false;
};

struct Finished {
    // The exit status, or none when a signal ended the child.
    std::optional<int> status;
    std::string out;  // bytes as written, not decoded
    std::string err;  // empty unless kept

    bool success() const { return status == 0; }
};

// Runs the command to its end. An Error means it could not be started (the program is missing,
// the folder cannot be entered); what the program itself did is in Finished.
Result<Finished> run(const Command& command);

}  // namespace nubo::core::process
