#pragma once
// The server's configuration file (config.yaml): repositories, coding-agent back-ends, skills and
// tool servers. Read once at start-up and kept unchanged for the life of the process.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace nubo::startup::config {

inline constexpr std::string_view kLogTarget = "nubo_api::config";
inline constexpr std::string_view kDefaultPath = "config.yaml";
inline constexpr std::string_view kDefaultBranch = "main";
inline constexpr std::string_view kDefaultBackend = "claude";
inline constexpr std::string_view kCodexBackend = "codex";
inline constexpr std::string_view kCodexModel = "gpt-5.4";
inline constexpr std::string_view kDefaultModel = "sonnet";

struct RepoRef {
    std::string repo;
    std::string branch;
    bool operator==(const RepoRef&) const = default;
};

struct BackendConfig {
    std::vector<std::string> models;
    std::optional<std::string> default_model;
    bool operator==(const BackendConfig&) const = default;
};

struct SkillRef {
    std::string name;
    bool operator==(const SkillRef&) const = default;
};

struct McpServerRef {
    std::string name;
    bool operator==(const McpServerRef&) const = default;
};

struct ApiConfig {
    std::vector<RepoRef> repos;
    // Back-ends by name, in file order.
    std::vector<std::pair<std::string, BackendConfig>> backends;
    std::vector<SkillRef> skills;
    std::vector<McpServerRef> mcp_servers;

    // The back-end named exactly `name`, if configured.
    const BackendConfig* backend(std::string_view name) const;
    // Where a request names no back-end: the first one in file order, else "claude".
    std::string default_backend() const;
    // Where a request names no model: the back-end's default model, else "gpt-5.4" for "codex"
    // and "sonnet" for any other back-end.
    std::string default_model(std::string_view backend_name) const;

    bool operator==(const ApiConfig&) const = default;
};

// Reads the file named by CONFIG_PATH (default "config.yaml" in the working directory). A file
// that cannot be read is not an error: one warning, then the empty configuration. A file that is
// read but is not a valid configuration is an error naming the key's path, line and column.
Result<ApiConfig> load();
// The same rules for the text of a configuration file.
Result<ApiConfig> parse(std::string_view yaml_text);

// The text after the last "/" of a repository: "acme/widgets" -> "widgets".
std::string_view repo_name(std::string_view repo);
// {"branch": ..., "name": ..., "repo": ...}
nlohmann::json repo_view(const RepoRef& repo);
// The views of `repos` in order as a JSON array; each repo text is added to `listed`.
nlohmann::json repo_views(const std::vector<RepoRef>& repos, std::unordered_set<std::string>& listed);

}  // namespace nubo::startup::config
