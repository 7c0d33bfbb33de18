#pragma once
// Child programs. A child gets an argument vector, never a shell string. A Command is built up
// (environment changes, working folder, file-creation mask, standard streams) and then either run
// to its end here, blocking (host probes), or started with spawn() of core/child.hpp and watched
// asynchronously (the coding-agent programs and their helpers).
#include "core/error.hpp"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo::core::process {

enum class Stdio : unsigned char { null, inherit, pipe };

class Command {
public:
    Command(std::string program_, std::vector<std::string> args_ = {})
        : program(std::move(program_)), args(std::move(args_)) {}

    // A name without "/" is looked up on the PATH of the environment the child gets.
    std::string program;
    std::vector<std::string> args;
    // The child's working folder; none keeps the caller's.
    std::optional<std::string> folder;
    // Set in the child just before the program is loaded.
    std::optional<mode_t> umask;
    // Standard input, output and error. run() reads what is piped to its end and gives standard
    // input nothing; spawn() hands the pipes to the caller.
    Stdio in = Stdio::null;
    Stdio out = Stdio::pipe;
    Stdio err = Stdio::null;
    // run() only: the child is killed when it has not ended by then.
    std::optional<std::chrono::milliseconds> time_limit;

    Command& arg(std::string a) {
        args.push_back(std::move(a));
        return *this;
    }

    // The environment starts as this process's own, unless cleared; the command's own changes
    // (a value set, or a name removed) go on top, the last change of a name winning.
    void env(const std::string& name, std::string value) { changes_[name] = std::move(value); }
    void env_remove(const std::string& name) { changes_[name] = std::nullopt; }
    // Starts from nothing and forgets the changes made so far.
    void env_clear() {
        cleared_ = true;
        changes_.clear();
    }
    bool env_cleared() const { return cleared_; }
    // The command's own changes by name: the value it sets, or none where it removes the name.
    const std::map<std::string, std::optional<std::string>>& envs() const { return changes_; }
    // The value the command itself sets; none when it sets none (or removes the name).
    std::optional<std::string> get_env(std::string_view name) const;
    // NAME=VALUE of every variable the child gets, in name order.
    std::vector<std::string> environment() const;
    // The value the child gets, its own changes first and then what it inherits.
    std::optional<std::string> child_env(std::string_view name) const;

private:
    bool cleared_ = false;
    std::map<std::string, std::optional<std::string>> changes_;
};

struct Finished {
    // The exit status, or none when a signal ended the child.
    std::optional<int> status;
    std::string out;  // bytes as written, not decoded
    std::string err;  // empty unless piped
    bool timed_out = false;

    bool success() const { return status == 0; }
};

// Runs the command to its end. An Error means it could not be started (the program is missing,
// the folder cannot be entered); what the program itself did is in Finished.
Result<Finished> run(const Command& command);

// The path the child's program is loaded from: the program itself when it holds "/", otherwise
// the first executable regular file of that name on the child's PATH.
Result<std::string> resolve_program(const Command& command);

namespace detail {
// A started child and the parent's ends of its piped streams (-1 where not piped); the caller
// owns the descriptors and must reap the child.
struct Launched {
    pid_t pid = 0;
    int in = -1;
    int out = -1;
    int err = -1;
};
Result<Launched> launch(const Command& command);
}  // namespace detail

}  // namespace nubo::core::process
