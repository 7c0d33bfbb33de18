#pragma once
// Runs an already prepared child command inside the operating system's sandbox, so that a
// coding-agent program and everything it starts writes only where the job may write, cannot read
// the owner's credentials or the runner's own files, and reaches only the sockets it needs: a
// generated profile for sandbox-exec on macOS, bubblewrap mounts on Linux.
#include "agent/src/cli/environment.hpp"
#include "agent/src/cli/job.hpp"

#include "core/process.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::sandbox_wrap {

namespace fs = std::filesystem;

// What the caller allows.
struct Spec {
    fs::path root;                         // the job's working folder
    std::vector<fs::path> readable;        // readable even inside hidden places
    std::vector<fs::path> credential_files;  // granted files: readable, never writable
    std::vector<fs::path> writable;        // the back-end's own state and caches
    bool read_only = false;                // the root stays unwritten; the sandbox is required
};

enum class Kind { sandbox_exec, bwrap };
// The sandbox this host has, found once: sandbox-exec when /usr/bin/sandbox-exec is a regular
// file, else bubblewrap when /usr/bin/bwrap is; none otherwise.
std::optional<Kind> available();

// The run's temporary folder, removed with everything in it when dropped unless it is the
// runner's private folder of the job (kept).
class RunTemp {
public:
    RunTemp(fs::path path, bool keep) : path_(std::move(path)), keep_(keep) {}
    RunTemp(RunTemp&& o) noexcept : path_(std::exchange(o.path_, fs::path())), keep_(o.keep_) {}
    RunTemp& operator=(RunTemp&&) = delete;
    ~RunTemp();
    const fs::path& path() const { return path_; }
    bool keep() const { return keep_; }

private:
    fs::path path_;
    bool keep_;
};

struct Wrapped {
    core::process::Command command;
    std::optional<RunTemp> temp;
};

// The command run inside the sandbox with its own temporary folder, or unchanged when the task
// sandbox is off (or unavailable and not required). `job_env` is the environment the child gets,
// read only for credential file variables.
Result<Wrapped> wrap(const cli::JobContext& job, std::string_view backend, core::process::Command command,
                     const Spec& spec, const cli::EnvMap& job_env);

// The wrapper program and its arguments, then the command's own program and arguments (a job-user
// switch in front of it moves outside the wrapper), with the command's environment and folder.
core::process::Command rebuild(const cli::JobContext& job, const core::process::Command& command,
                               const std::string& wrapper, const std::vector<std::string>& wrapper_args);

// The canonical form of a path; for a path that does not exist yet, its longest existing ancestor
// resolved with the rest joined on.
fs::path resolve(const fs::path& path);

// The places of one run, each resolved, sorted and de-duplicated.
struct Paths {
    std::vector<fs::path> hidden;
    std::vector<fs::path> readable;
    std::vector<fs::path> writable;
    std::vector<fs::path> temp_dirs;
    std::vector<fs::path> sockets;
    std::vector<fs::path> credential_files;
};
Paths paths_with_gates(const cli::JobContext& job, const Spec& spec, const fs::path& run_temp,
                       const cli::EnvMap& job_env);

// Building blocks of the macOS profile.
std::string quote(const fs::path& path);
std::string subpaths(const fs::path& path);
std::string regex_escape(std::string_view text);
std::string regex_escape_case_insensitive(std::string_view text);
// The profile, one rule per line; the order is part of its meaning (the last matching rule wins).
std::vector<std::string> seatbelt_profile(const Paths& paths);

// The bubblewrap arguments (without the final "--"); only paths that `on_disk` finds get mounts.
std::vector<std::string> bwrap_args(const Paths& paths, const std::function<bool(const fs::path&)>& on_disk);

}  // namespace nubo::sandbox_wrap
