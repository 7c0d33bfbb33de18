#pragma once
// One request to a coding-agent back-end, and what its run gives back.
#include "agent/src/cli/environment.hpp"
#include "agent/src/cli/events.hpp"
#include "agent/src/cli/job.hpp"
#include "agent/src/cli/steering.hpp"

#include "core/process.hpp"
#include "shared/src/redaction/redactor.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nubo::cli {

struct CliOptions {
    std::vector<std::filesystem::path> images;      // attached to the prompt
    std::vector<std::filesystem::path> extra_dirs;  // given to the back-end besides the workspace
    // The only files a lean run may read; none leaves it no file tools at all.
    std::vector<std::filesystem::path> readable_files;
    std::optional<std::string> mcp_config;          // JSON text with an "mcpServers" object
    std::optional<std::string> omp_models;          // omp's model configuration
    std::filesystem::path workspace;
    std::string prompt;
    std::string model;
    std::optional<std::string> system_prompt;
    std::optional<std::string> allowed_tools;
    // The back-end session to continue, or to create under this id (see resume).
    std::optional<std::string> session_id;
    std::optional<EventSender> events;
    std::optional<std::string> effort;
    EnvMap extra_env;  // overrides base_env
    std::optional<std::string> rewind_to;
    SteerSlot steer;
    EnvMap base_env;
    std::uint32_t max_turns = 0;
    bool resume = false;
    bool fork = false;
    // A light run: no stop-and-resume, no read-only refusal, no commit signing.
    bool lean = false;
    bool fast = false;
    // The run carries credentials outside its environment maps (standard error is not logged).
    bool sensitive = false;
    bool sensitive_keys = false;
    Approval approval = Approval::Auto;
    // The job the run belongs to: its user, session folder and spawn sink.
    JobContext job;

    // base_env with extra_env over it, without NUBO_ROOM_ANSWER.
    EnvMap child_environment() const;
    // Masks every value of the child environment, every secret of the tool-server configuration
    // and the host's own secrets.
    redaction::Redactor redactor() const;
    // Unless lean: commits the command makes in the workspace are signed with the device's key
    // when git has no signing of its own. A failure is ignored.
    void sign_commits(core::process::Command& command) const;
};

struct CliResult {
    std::string output;
    std::optional<std::string> session_id;
    std::optional<std::string> last_message_id;  // a later rewind_to
    double cost_usd = 0;
    Usage usage;
    std::int32_t exit_code = 0;  // -1 when a signal ended the program
};

}  // namespace nubo::cli
