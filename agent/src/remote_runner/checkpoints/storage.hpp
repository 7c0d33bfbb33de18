#pragma once
// The checkpoint store of a runner that keeps back-end session state in object storage: such a
// runner is not its owner's own Mac. What a job needs of it: which back-end folders it keeps,
// where durable notes go, and uploading a session's state after a run.
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nubo::remote_runner {

class RunnerStorage {
public:
    virtual ~RunnerStorage() = default;
    virtual bool has_codex() const = 0;
    virtual bool has_cursor() const = 0;
    // The folder kept across runs for the agent's durable notes.
    virtual std::filesystem::path memory_dir() const = 0;
    // Uploads the back-end state of the session (none: whatever the state folders hold).
    virtual core::Task<Result<>> checkpoint(std::optional<std::string> session,
                                            std::optional<std::vector<std::string>> live_sessions,
                                            std::chrono::system_clock::time_point job_start) = 0;
};
using SharedStorage = std::shared_ptr<RunnerStorage>;

}  // namespace nubo::remote_runner
