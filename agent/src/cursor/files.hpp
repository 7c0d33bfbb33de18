#pragma once
// The files a Cursor Agent run places for the program: its tool servers as a temporary plugin,
// and the project permissions in the workspace's ".cursor" folder, put back as they were when
// the run ends.
#include "agent/src/cli/job.hpp"

#include "core/error.hpp"
#include "core/runtime.hpp"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::cursor {

namespace fs = std::filesystem;

// Creates the file new (never through something already there), owner-only, with the bytes.
Result<void> write_private_file(const fs::path& path, std::string_view bytes);
// The same into a temporary name beside the path, then moved over it.
Result<void> write_atomic_private_file(const fs::path& path, std::string_view bytes);

// The names of the "mcpServers" object of a configuration text, in byte order; none when it has
// no such object.
std::vector<std::string> mcp_server_names(std::string_view config);
// The servers Cursor Agent already knows: ~/.cursor/mcp.json and the workspace's, sorted, once.
std::vector<std::string> host_servers(const fs::path& workspace);

// A run's tool servers as a Cursor plugin in an owner-only folder of its own, removed with
// everything in it when dropped.
class TempPlugin {
public:
    TempPlugin(TempPlugin&& o) noexcept;
    TempPlugin& operator=(TempPlugin&&) = delete;
    ~TempPlugin();
    const fs::path& root() const { return root_; }
    // root/"nubo-world", the folder the program is pointed at.
    fs::path folder() const { return root_ / "nubo-world"; }

private:
    friend Result<TempPlugin> write_mcp_plugin(std::string_view config);
    explicit TempPlugin(fs::path root) : root_(std::move(root)) {}
    fs::path root_;
};
Result<TempPlugin> write_mcp_plugin(std::string_view config);

// One project file of the workspace as it was before the run; dropping it puts that back (or
// removes the file, and the ".cursor" folder the run made when it is empty again).
class TempProjectPermissions {
public:
    TempProjectPermissions(TempProjectPermissions&& o) noexcept;
    TempProjectPermissions& operator=(TempProjectPermissions&&) = delete;
    ~TempProjectPermissions();

private:
    friend core::Task<Result<TempProjectPermissions>> permit_mcp_tools(cli::JobContext job, fs::path workspace,
                                                                       std::vector<std::string> deny,
                                                                       std::vector<std::string> allow);
    struct Earlier {
        std::string bytes;
        mode_t mode = 0;
    };
    TempProjectPermissions(fs::path file, std::optional<Earlier> earlier, bool created_folder)
        : file_(std::move(file)), earlier_(std::move(earlier)), created_folder_(created_folder) {}
    fs::path file_;  // empty once moved from
    std::optional<Earlier> earlier_;
    bool created_folder_ = false;
};
// Adds to the workspace's ".cursor/cli.json" a deny entry for each server to deny and for every
// runner-private path, and an allow entry for each plugin server to allow.
core::Task<Result<TempProjectPermissions>> permit_mcp_tools(cli::JobContext job, fs::path workspace,
                                                            std::vector<std::string> deny,
                                                            std::vector<std::string> allow);

// Keeps a file placed in the workspace's ".cursor" folder out of git: one line in the repository's
// local exclude file. Never fails.
core::Task<void> hide_from_git_as(cli::JobContext job, fs::path workspace, std::string name);

}  // namespace nubo::cursor
