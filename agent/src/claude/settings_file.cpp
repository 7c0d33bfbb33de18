#include "agent/src/claude/settings_file.hpp"

#include "agent/src/cli/environment.hpp"
#include "agent/src/cli/job_user.hpp"

#include "core/env.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <array>
#include <sys/stat.h>
#include <unistd.h>

namespace nubo::claude {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::array<const char*, 5> kAuthMembers = {"apiKeyHelper", "awsAuthRefresh", "awsCredentialExport",
                                                     "forceLoginMethod", "forceLoginOrgUUID"};
constexpr std::array<std::string_view, 10> kAuthEnvPrefixes = {
    "ANTHROPIC_", "AWS_", "CLAUDE_CODE_USE_", "CLOUD_ML_REGION", "VERTEX_REGION_",
    "GOOGLE_",    "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",   "NODE_EXTRA_CA_CERTS"};

// A regular file (not a link) owned by root or by us, writable by neither group nor others.
bool trusted(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 022) == 0;
}

fs::path settings_file(const fs::path& config_dir) { return config_dir / "settings.json"; }

}  // namespace

Result<core::process::Command> run_command(const cli::CliOptions& options, const detect::Launch& launch) {
    auto command = cli::job_command(options.job, launch.program.string());
    command.folder = options.workspace.string();
    if (auto set = cli::configure_child_environment(options.job, command, options.child_environment()); !set)
        return fail(std::move(set.error()));
    options.sign_commits(command);
    if (launch.path) command.env("PATH", *launch.path);
    return command;
}

bool auto_mode_supported(std::string_view model) {
    return core::text::lower_ascii(model).find("haiku") == std::string::npos;
}

std::optional<fs::path> config_dir_from(const Lookup& lookup) {
    if (auto dir = lookup("CLAUDE_CONFIG_DIR"); dir && !dir->empty()) return fs::path(*dir);
    if (auto home = lookup("HOME"); home && !home->empty()) return fs::path(*home) / ".claude";
    return std::nullopt;
}

std::map<std::string, std::string> env_of(const core::process::Command& command) {
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : command.envs())
        if (value && core::valid_utf8(name) && core::valid_utf8(*value)) out.emplace(name, *value);
    return out;
}

std::optional<fs::path> run_settings_path(const core::process::Command& command) {
    auto env = env_of(command);
    auto dir = config_dir_from([&](std::string_view name) -> std::optional<std::string> {
        auto at = env.find(std::string(name));
        return at == env.end() ? std::nullopt : std::optional<std::string>(at->second);
    });
    if (!dir) return std::nullopt;
    return settings_file(*dir);
}

std::optional<fs::path> user_settings_path() {
    auto dir = config_dir_from([](std::string_view name) { return core::env::get(std::string(name).c_str()); });
    if (!dir) return std::nullopt;
    return settings_file(*dir);
}

bool user_settings(const cli::CliOptions& options, const core::process::Command& command) {
    if (options.lean) return true;
    auto path = run_settings_path(command);
    if (!path || !cli::job_user(options.job)) return false;
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0) return false;
    return !trusted(*path);
}

std::optional<json> settings_at(const fs::path& path) {
    auto text = core::files::read_file(path.string());
    if (!text) return std::nullopt;
    auto value = json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

std::optional<json> auth_settings_from(const json& env) {
    if (!env.is_object()) return std::nullopt;
    json kept = json::object();
    for (const auto& [name, value] : env.items()) {
        if (!value.is_string()) continue;
        for (auto prefix : kAuthEnvPrefixes)
            if (name.starts_with(prefix)) {
                kept[name] = value;
                break;
            }
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

std::optional<json> auth_settings_at(const fs::path& path) {
    if (!trusted(path)) return std::nullopt;
    auto file = settings_at(path);
    if (!file) return std::nullopt;
    json out = json::object();
    for (const char* member : kAuthMembers)
        if (auto at = file->find(member); at != file->end()) out[member] = *at;
    if (auto env = file->find("env"); env != file->end())
        if (auto kept = auth_settings_from(*env)) out["env"] = std::move(*kept);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<json> user_auth_settings() {
    auto path = user_settings_path();
    if (!path) return std::nullopt;
    return auth_settings_at(*path);
}

}  // namespace nubo::claude
