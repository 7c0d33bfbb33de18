// The tool servers a job may start: the agent's entries, each checked and its key references
// filled in from what the agent was granted. A server that cannot be used never fails the job.
#include "agent/src/world/runner_server/coordinator.hpp"

#include "core/log/log.hpp"
#include "shared/src/environment/secret_refs.hpp"
#include "shared/src/kit/mcp_servers.hpp"
#include "shared/src/kit/sealed_definition.hpp"

namespace nubo::runner_server {

namespace {

constexpr std::string_view kTarget = "nubo_agent::runner_server";

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

}  // namespace

core::Task<Result<nlohmann::json>> RunnerCoordinator::mcp_servers(Uuid agent_id,
                                                                   std::map<std::string, std::string> values,
                                                                   std::map<std::string, std::string> vault_refs,
                                                                   bool review) const {
    auto entries = co_await store_.transact(kit::mcp_servers_for_in, agent_id);
    if (!entries) co_return std::unexpected(entries.error());
    nlohmann::json servers = nlohmann::json::object();
    for (auto& entry : *entries) {
        auto skip = [&](std::string_view why, std::string_view field, std::string detail) {
            core::log::warn(kTarget, why,
                            {{"agent_id", core::to_string(agent_id)}, {"server", entry.name},
                             {std::string(field), std::move(detail)}});
        };
        auto opened = kit::open_definition(entry.definition);
        if (!opened) {
            skip("Skipping an MCP server that could not be prepared", "error", opened.error().what());
            continue;
        }
        auto definition = environment::runnable_definition(std::move(*opened));
        if (auto transport = environment::validate_mcp_transport(definition); !transport) {
            skip("Skipping an MCP server without a usable transport", "error", transport.error());
            continue;
        }
        auto names = environment::secret_reference_names(definition);
        if (!names) {
            skip("Skipping an MCP server with an unreadable definition", "error", names.error());
            continue;
        }
        if (review && !names->empty()) continue;
        auto missing = environment::missing_secrets(definition, values);
        std::vector<std::string> absent = missing ? std::move(*missing) : std::vector<std::string>{};
        std::vector<std::string> in_vault;
        for (const auto& name : absent)
            if (vault_refs.contains(name)) in_vault.push_back(name);
        if (!in_vault.empty()) {
            skip("Skipping an MCP server whose keys are vault references: MCP servers cannot read vault references, "
                 "so store the value itself for these keys",
                 "keys", joined(in_vault));
            continue;
        }
        if (!absent.empty()) {
            skip("Skipping an MCP server whose keys are not granted", "keys", joined(absent));
            continue;
        }
        auto resolved = environment::resolve_definition(std::move(definition), values);
        if (!resolved) {
            skip("Skipping an MCP server that could not be prepared", "error", resolved.error());
            continue;
        }
        servers[entry.name] = std::move(*resolved);
    }
    co_return servers;
}

}  // namespace nubo::runner_server
