#pragma once
// The world worker's settings: built once at its start from the environment, the configuration
// file and the skills folder beside it, then shared read-only.
#include "agent/src/config/file.hpp"
#include "core/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::config {

inline constexpr std::string_view kLogTarget = "nubo_agent::config";

struct SigningConfig {
    std::string ssh_key_path;
    std::optional<std::string> allowed_signers_path;
    bool operator==(const SigningConfig&) const = default;
};

struct Config {
    std::string database_url;
    std::string github_token;
    std::string repos_dir;
    std::string workspaces_dir;
    std::vector<std::string> backends;
    std::vector<RepoConfig> repos;
    std::vector<Skill> skills;
    // Only the servers whose environment placeholders could all be filled.
    std::vector<McpServer> mcp_servers;
    std::optional<SigningConfig> signing;

    // Fails only for a configuration file that cannot be read or parsed, and then for a missing
    // DATABASE_URL.
    static Result<Config> from_env();
};

// The skills of `folder`'s *.md files appended to `skills`, in listing order; a name already
// there is not added again, and a file that cannot be read is passed over.
void add_skill_folder(std::vector<Skill>& skills, const std::filesystem::path& folder);

// The servers with their "${NAME}" values filled from the environment; a server with a
// placeholder whose variable is unset or blank is left out, with an info record naming what it
// misses.
std::vector<McpServer> with_environment(std::vector<McpServer> servers);

// The key in a signing folder: the first regular file of signing_key, id_ed25519, id_ecdsa and
// id_rsa, with allowed_signers beside it when that is a regular file.
std::optional<SigningConfig> signing_in_folder(const std::filesystem::path& folder);

}  // namespace nubo::config
