#include "agent/src/config/config.hpp"

#include "core/env.hpp"
#include "core/files.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shared/src/nubo_env/nubo_env.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

namespace nubo::config {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultReposDir = "/workspace";
constexpr std::string_view kWorkspacesFolder = ".workspaces";
constexpr std::string_view kSkillsFolder = "skills";
constexpr std::string_view kDefaultSigningFolder = "/home/agent/.ssh/signing";
constexpr std::array<std::string_view, 4> kSigningKeyFiles = {"signing_key", "id_ed25519", "id_ecdsa", "id_rsa"};
constexpr std::string_view kAllowedSignersFile = "allowed_signers";

bool regular_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The file's settings, or the empty settings with a warning when there is no file at `path`.
Result<ConfigFile> read_file_at(const std::string& path) {
    if (!regular_file(path)) {
        core::log::warn(kLogTarget, "Config file not found at " + path + ", using defaults (repos/schedules from DB)");
        return ConfigFile{};
    }
    auto text = core::files::read_file(path);
    if (text && !core::valid_utf8(*text)) text = fail("stream did not contain valid UTF-8");
    if (!text) return fail(std::move(text.error()).add_context("Failed to read config file: " + path));
    auto file = parse_config_file(*text);
    if (!file) return fail(std::move(file.error()).add_context("Failed to parse config file: " + path));
    return file;
}

std::optional<SigningConfig> signing_of(const std::optional<SigningFileConfig>& in_file) {
    if (in_file) return SigningConfig{in_file->ssh_key_path, in_file->allowed_signers_path};
    if (auto key = core::env::get("GIT_SIGNING_KEY")) return SigningConfig{*key, core::env::get("GIT_ALLOWED_SIGNERS")};
    return signing_in_folder(fs::path(kDefaultSigningFolder));
}

// A whole value "${NAME}" names a variable; anything else is plain text.
std::optional<std::string_view> placeholder_name(std::string_view value) {
    if (value.size() < 3 || !value.starts_with("${") || !value.ends_with('}')) return std::nullopt;
    return value.substr(2, value.size() - 3);
}

}  // namespace

void add_skill_folder(std::vector<Skill>& skills, const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) return;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const auto& path = it->path();
        if (path.extension() != ".md") continue;
        auto skill = load_skill_file(path);
        if (!skill) continue;
        bool known = std::any_of(skills.begin(), skills.end(), [&](const Skill& s) { return s.name == skill->name; });
        if (!known) skills.push_back(std::move(*skill));
    }
}

std::vector<McpServer> with_environment(std::vector<McpServer> servers) {
    std::vector<McpServer> kept;
    for (auto& server : servers) {
        std::vector<std::string> missing;
        for (auto& [key, value] : server.env) {
            auto name = placeholder_name(value);
            if (!name) continue;
            auto set = core::env::get(std::string(*name).c_str());
            if (set && !core::text::is_blank(*set)) value = std::move(*set);
            else missing.emplace_back(*name);
        }
        if (missing.empty()) {
            kept.push_back(std::move(server));
            continue;
        }
        core::log::info(kLogTarget, "Skipping MCP server until its environment is set",
                        {{"server", server.name}, {"missing", fmt::format("{}", fmt::join(missing, ", "))}});
    }
    return kept;
}

std::optional<SigningConfig> signing_in_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return std::nullopt;
    for (auto name : kSigningKeyFiles) {
        auto key = folder / name;
        if (!regular_file(key)) continue;
        SigningConfig signing{key.string(), std::nullopt};
        auto allowed = folder / kAllowedSignersFile;
        if (regular_file(allowed)) signing.allowed_signers_path = allowed.string();
        return signing;
    }
    return std::nullopt;
}

Result<Config> Config::from_env() {
    auto path = nubo_env::config_path();
    auto file = NUBO_TRY(read_file_at(path));

    Config config;
    config.repos_dir = core::env::get("REPOS_DIR").value_or(std::string(kDefaultReposDir));
    auto workspaces = core::env::get("WORKSPACES_DIR");
    config.workspaces_dir = workspaces ? *workspaces : (fs::path(config.repos_dir) / kWorkspacesFolder).string();

    config.skills = std::move(file.skills);
    auto parent = fs::path(path).parent_path();
    add_skill_folder(config.skills, (parent.empty() ? fs::path(".") : parent) / kSkillsFolder);

    config.backends = std::move(file.backends);
    config.repos = std::move(file.repos);
    config.mcp_servers = with_environment(std::move(file.mcp_servers));
    config.signing = signing_of(file.signing);

    config.database_url = NUBO_TRY(core::env::var("DATABASE_URL"));
    config.github_token = core::env::get("GITHUB_TOKEN").value_or("");
    return config;
}

}  // namespace nubo::config
