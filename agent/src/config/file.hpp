#pragma once
// The world worker's configuration file (YAML: repositories, back-ends, skills, tool servers and
// commit signing) and its skill files (Markdown with an optional YAML front matter), read into
// records. Keys a record does not define are ignored, so one file serves nubo-api as well.
#include "core/error.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::config {

struct RepoConfig {
    std::string repo;
    std::string branch;
    bool operator==(const RepoConfig&) const = default;
};

struct Skill {
    std::string name;
    std::string description;
    std::optional<std::string> command;
    std::optional<std::string> prompt;
    bool operator==(const Skill&) const = default;
};

// A tool server that agents get: a local one started by `command`, or a remote one at `url`.
struct McpServer {
    std::string name{};
    std::optional<std::string> command{};
    std::vector<std::string> args{};
    // Values of the form "${NAME}" are filled from the worker's environment.
    std::map<std::string, std::string> env{};
    std::optional<std::string> type{};
    std::optional<std::string> url{};
    bool operator==(const McpServer&) const = default;
};

struct SigningFileConfig {
    std::string ssh_key_path;
    std::optional<std::string> allowed_signers_path;
    bool operator==(const SigningFileConfig&) const = default;
};

struct ConfigFile {
    std::vector<RepoConfig> repos;
    // The back-ends of the agent section, in file order, each once. Their entries carry nothing
    // the agent program reads, so only the names are kept.
    std::vector<std::string> backends;
    std::vector<Skill> skills;
    std::vector<McpServer> mcp_servers;
    std::optional<SigningFileConfig> signing;
    bool operator==(const ConfigFile&) const = default;
};

// The back-ends of an agent section that names none: claude, codex, cursor, grok.
std::vector<std::string> default_backends();
// "main".
std::string_view default_branch();

// Exactly one YAML document; an empty one ("---") has every key absent. The error names the
// key's path, line and column.
Result<ConfigFile> parse_config_file(std::string_view text);

// One skill file: named after the file without its extension ("unknown" when that is not
// valid text); a front matter between a leading "---" and the next "---" gives the description
// and command, the rest (trimmed) the prompt.
Result<Skill> load_skill_file(const std::filesystem::path& path);
// The same for a file's name and text.
Result<Skill> parse_skill_file(std::string name, std::string_view text);

// A configured skill as the agent kit offers it.
struct SkillText {
    std::string name;
    std::string description;
    std::string body;  // the prompt, then "Command: `...`" after a blank line when one is set
    bool operator==(const SkillText&) const = default;
};
SkillText kit_text(const Skill& skill);

}  // namespace nubo::config
