#include "agent/src/cursor/run.hpp"

#include "agent/src/cli/dispatch.hpp"
#include "agent/src/cli/private_paths.hpp"

namespace nubo::cursor {

core::Task<Result<cli::CliResult>> run(cli::CliOptions options) {
    std::optional<TempPlugin> plugin;
    std::vector<std::string> plugin_servers;
    if (options.mcp_config) {
        auto made = write_mcp_plugin(*options.mcp_config);
        if (!made) co_return fail(made.error());
        plugin.emplace(std::move(*made));
        plugin_servers = mcp_server_names(*options.mcp_config);
    }
    auto host = host_servers(options.workspace);
    // Dropped before the plugin, whatever the run's outcome.
    std::optional<TempProjectPermissions> permissions;
    if (!plugin_servers.empty() || !host.empty() || !cli::runner_private_paths().empty()) {
        auto permitted = co_await permit_mcp_tools(options.job, options.workspace, host, plugin_servers);
        if (!permitted) co_return fail(permitted.error());
        permissions.emplace(std::move(*permitted));
    }
    std::optional<fs::path> folder;
    if (plugin) folder = plugin->folder();
    auto result = co_await run_inner(std::move(options), folder);
    permissions.reset();
    plugin.reset();
    co_return result;
}

core::Task<Result<cli::CliResult>> run_inner(cli::CliOptions, std::optional<fs::path>) {
    // The Cursor Agent back-end lands with its own work; until then its runs are refused plainly.
    co_return fail(cli::backend_not_built("Cursor Agent"));
}

}  // namespace nubo::cursor
