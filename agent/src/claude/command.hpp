#pragma once
// One run's options turned into the `claude` child: its arguments, environment, the settings
// handed over inline with --settings, the temporary MCP configuration file, and the permission
// mode with the refusals of a run that cannot have the mode it wants.
#include "agent/src/claude/detect.hpp"
#include "agent/src/claude/stream.hpp"
#include "agent/src/cli/options.hpp"

#include "core/child.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::claude {

// The longest single argument Linux passes to a program (MAX_ARG_STRLEN).
inline constexpr std::size_t kMaxArgBytes = 131'072;

inline constexpr std::string_view kAutoUnavailable =
    "Auto mode is not available for this Claude account, model or device settings, and Nubo never switches to full "
    "access on its own. Pick a model with auto mode (Sonnet or Opus), set the agent's approval to Full to allow full "
    "access, or set it to Read only.";

// The not-installed message, naming the install script.
std::string not_installed_message();

// The command for the run, or why it cannot start. `secrets` receives values the child must never
// see in the clear but which its output might echo (the device owner's GitHub token).
Result<core::process::Command> command(const cli::CliOptions& options,
                                       const std::optional<std::filesystem::path>& mcp_config,
                                       const detect::Launch& launch, std::vector<std::string>* secrets = nullptr);
// Starts the child with its three pipes.
Result<core::process::Child> spawn(const core::asio::any_io_executor& ex, const core::process::Command& command);
// The permission mode Claude Code must report for the run: "auto", "bypassPermissions" or none.
std::optional<std::string> expected_mode(const cli::CliOptions& options, const detect::Launch& launch);
// The run's error when Claude Code fell back from the mode it was asked for; an auto fall-back is
// remembered for later runs.
std::optional<Error> refusal(const TurnReader& reader, const cli::CliOptions& options);
// Remembers an auto-mode refusal that an error result reports.
void note_error(const TurnReader& reader, const cli::CliOptions& options);
// "mcp__<server>" for each server of the configuration, joined with ",".
std::string mcp_server_rules(const std::optional<std::string>& mcp_config);
// "Read(/<path>)" for each absolute path.
std::vector<std::string> lean_read_settings(const std::vector<std::filesystem::path>& paths);

// The MCP configuration file of one run; dropping it removes the file.
class TempMcpConfig {
public:
    explicit TempMcpConfig(std::filesystem::path path) : path_(std::move(path)) {}
    TempMcpConfig(TempMcpConfig&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    TempMcpConfig& operator=(TempMcpConfig&&) = delete;
    TempMcpConfig(const TempMcpConfig&) = delete;
    ~TempMcpConfig();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
// Writes the text into a new owner-only file (the job user's when there is one).
core::Task<Result<TempMcpConfig>> write_mcp_config_temp_file(const cli::JobContext& job, std::string text);

}  // namespace nubo::claude
