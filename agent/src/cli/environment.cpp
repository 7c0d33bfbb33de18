#include "agent/src/cli/environment.hpp"

#include "agent/src/cli/host_secrets.hpp"

#include "agent/src/cli/private_paths.hpp"

#include "core/env.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shared/src/environment/names.hpp"
#include "shared/src/providers/providers.hpp"

#include <algorithm>
#include <set>

extern char** environ;

namespace nubo::cli {

namespace {

constexpr std::array<std::string_view, 6> kSharedCredentialNames = {
    "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_CUSTOM_HEADERS",    "AWS_BEARER_TOKEN_BEDROCK",
    "AWS_CONFIG_FILE",      "AWS_SHARED_CREDENTIALS_FILE", "GOOGLE_APPLICATION_CREDENTIALS"};

constexpr std::array<std::string_view, 77> kAllowedHostNames = {
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LANGUAGE", "TERM", "COLORTERM", "TERM_PROGRAM", "TZ",
    "TMPDIR", "SSH_AUTH_SOCK", "DISPLAY", "EDITOR", "PAGER", "MANPATH", "INFOPATH", "CLAUDE_CONFIG_DIR",
    "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM", "GIT_OPTIONAL_LOCKS", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL",
    "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "GIT_SSH_COMMAND", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
    "ALL_PROXY", "http_proxy", "https_proxy", "no_proxy", "all_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR",
    "NODE_EXTRA_CA_CERTS", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "CARGO_HOME", "RUSTUP_HOME",
    "RUSTUP_TOOLCHAIN", "GOPATH", "GOROOT", "JAVA_HOME", "BUN_INSTALL", "NVM_DIR", "VOLTA_HOME", "PNPM_HOME",
    "PYENV_ROOT", "ANDROID_HOME", "DEVELOPER_DIR", "SDKROOT", "ANTHROPIC_BASE_URL", "ANTHROPIC_MODEL",
    "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL",
    "ANTHROPIC_SMALL_FAST_MODEL", "ANTHROPIC_BEDROCK_BASE_URL", "ANTHROPIC_VERTEX_BASE_URL",
    "ANTHROPIC_VERTEX_PROJECT_ID", "CLOUD_ML_REGION", "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_PROFILE",
    "GOOGLE_CLOUD_PROJECT", "OPENAI_BASE_URL", "MCP_TIMEOUT", "MCP_TOOL_TIMEOUT", "MAX_MCP_OUTPUT_TOKENS",
    "BASH_DEFAULT_TIMEOUT_MS", "BASH_MAX_TIMEOUT_MS", "BASH_MAX_OUTPUT_LENGTH", "RUST_LOG", "RUST_BACKTRACE"};

constexpr std::array<std::string_view, 10> kAllowedHostPrefixes = {
    "LC_", "XDG_", "HOMEBREW_", "CLAUDE_CODE_", "DISABLE_", "CODEX_", "OMP_", "PI_", "OPENCODE_", "CURSOR_"};

// The variables by which one Claude Code process tells a child Claude Code that it runs inside it.
constexpr std::array<std::string_view, 16> kDeniedNames = {
    "CLAUDE_CODE_ENTRYPOINT",
    "CLAUDE_CODE_EXECPATH",
    "CLAUDE_CODE_SIMPLE",
    "CLAUDE_CODE_SAFE_MODE",
    "CLAUDE_CODE_REMOTE",
    "CLAUDE_CODE_SUBPROCESS_ENV_SCRUB",
    "CLAUDE_CODE_CHILD_SESSION",
    "CLAUDE_CODE_OAUTH_SCOPES",
    "CLAUDE_CODE_ACCOUNT_UUID",
    "CLAUDE_CODE_ORGANIZATION_UUID",
    "CLAUDE_CODE_USER_EMAIL",
    "CLAUDE_CODE_ENABLE_ASK_USER_QUESTION_TOOL",
    "CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING",
    "CLAUDE_CODE_EMIT_TOOL_USE_SUMMARIES",
    "CLAUDE_CODE_STARTUP_FAILURE_RESULTS",
    "CLAUDE_CODE_TERMINAL_MCP_TOOLS"};

// No underscore after SESSION: every name that merely begins with these letters goes too.
constexpr std::array<std::string_view, 5> kDeniedPrefixes = {"CLAUDE_CODE_SESSION", "CLAUDE_CODE_HOST_",
                                                             "CLAUDE_CODE_SDK_", "CLAUDE_CODE_MESSAGING_",
                                                             "CLAUDE_CODE_DESKTOP_"};

constexpr std::array<std::string_view, 5> kRunnerSetNames = {"TMP", "TEMP", "CARGO_TARGET_DIR", "CARGO_INCREMENTAL",
                                                             "CARGO_PROFILE_DEV_DEBUG"};

template <std::size_t N>
bool listed(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

template <std::size_t N>
bool prefixed(std::string_view name, const std::array<std::string_view, N>& prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}

bool is_key_name(std::string_view name) {
    auto keys = providers::env_names();
    return std::find(keys.begin(), keys.end(), name) != keys.end() || listed(name, kSharedCredentialNames);
}

}  // namespace

bool share_host_keys() {
    auto value = core::env::get("WORLD_SHARE_SERVER_KEYS");
    if (!value) return false;
    auto v = core::text::lower_ascii(core::text::trim(*value));
    return v == "1" || v == "on" || v == "yes" || v == "true";
}

Result<void> configure_child_environment(const JobContext& job, core::process::Command& command,
                                         const EnvMap& granted) {
    std::vector<std::pair<std::string, std::string>> own;
    for (const auto& [name, value] : command.envs())
        if (value) own.emplace_back(name, *value);
    const bool share = share_host_keys();

    command.env_clear();
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        auto name = entry.substr(0, eq);
        if (!core::valid_utf8(name)) continue;
        bool keep;
        if (is_key_name(name)) keep = share;
        else if (listed(name, kDeniedNames) || prefixed(name, kDeniedPrefixes)) keep = false;
        else keep = listed(name, kAllowedHostNames) || prefixed(name, kAllowedHostPrefixes);
        if (keep) command.env(std::string(name), std::string(entry.substr(eq + 1)));
    }
    for (auto& [name, value] : own) command.env(name, value);

    fs::path working = command.folder ? fs::path(*command.folder) : fs::path();
    if (auto temp = private_temp_dir(job, working)) {
        NUBO_TRY(prepare_private_temp_dir(job, *temp, working));
        if (command.folder && quest_temp_dir(job, working)) {
            if (!command.get_env("CARGO_TARGET_DIR")) command.env("CARGO_TARGET_DIR", (*temp / "cargo-target").string());
            if (!command.get_env("CARGO_INCREMENTAL")) command.env("CARGO_INCREMENTAL", "0");
            if (!command.get_env("CARGO_PROFILE_DEV_DEBUG")) command.env("CARGO_PROFILE_DEV_DEBUG", "0");
        }
        set_temp_env(command, *temp);
    }

    for (const auto& [name, value] : granted) {
        if (!environment::valid_name(name) && !listed(name, kGateNames))
            return fail("invalid or reserved environment key " + name);
        command.env(name, value);
    }
    return {};
}

std::uint64_t env_secs(const char* name, std::uint64_t fallback) {
    auto value = core::env::get(name);
    if (!value) return fallback;
    return core::env::parse_uint(*value).value_or(fallback);
}

redaction::Redactor host_redactor() { return redaction::Redactor(HOST_SECRETS()); }

std::pair<std::vector<std::string>, std::vector<std::string>> shell_environment_patterns(const EnvMap& granted) {
    std::vector<std::string> kept(kAllowedHostNames.begin(), kAllowedHostNames.end());
    for (auto prefix : kAllowedHostPrefixes) kept.push_back(std::string(prefix) + "*");
    kept.emplace_back("GIT_CONFIG_*");
    kept.insert(kept.end(), kRunnerSetNames.begin(), kRunnerSetNames.end());
    for (const auto& [name, value] : granted) kept.push_back(name);

    std::vector<std::string> credentials(kSharedCredentialNames.begin(), kSharedCredentialNames.end());
    std::vector<std::string> denied(kDeniedNames.begin(), kDeniedNames.end());
    std::vector<std::string> denied_prefixes(kDeniedPrefixes.begin(), kDeniedPrefixes.end());
    std::vector<std::string> product_prefixes = {"NUBO_", "MIREL_"};
    return {std::move(kept),
            providers::shell_patterns(credentials, denied, denied_prefixes, product_prefixes, granted)};
}

bool valid_environment_name(std::string_view name) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (name.empty() || !letter(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

void write_git_config(core::process::Command& command, const std::vector<GitEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        command.env("GIT_CONFIG_KEY_" + std::to_string(i), entries[i].key);
        command.env("GIT_CONFIG_VALUE_" + std::to_string(i), entries[i].value);
    }
    command.env("GIT_CONFIG_COUNT", std::to_string(entries.size()));
}

void set_git_config(core::process::Command& command) {
    write_git_config(command, {{"safe.directory", "*"},
                               {std::string(kGithubCredentialHelperKey), std::string(kGithubCredentialHelper)}});
}

const std::vector<GitEntry>& workspace_hardening() {
    static const std::vector<GitEntry> entries = {
        {"core.hooksPath", "/dev/null"},
        {"core.fsmonitor", "false"},
        {"core.alternateRefsCommand", ""},
        {"protocol.ext.allow", "never"},
        {"submodule.recurse", "false"},
        {"fetch.recurseSubmodules", "false"},
        {"push.recurseSubmodules", "no"},
        // Clears every helper configured before it; the next entry adds the only one.
        {"credential.helper", ""},
        {"safe.directory", "*"},
        {std::string(kGithubCredentialHelperKey), std::string(kGithubCredentialHelper)},
    };
    return entries;
}

std::vector<GitEntry> neutralised_git_programs(std::string_view listing) {
    std::vector<GitEntry> out = {{"core.sshcommand", "ssh"},          {"core.askpass", ""},
                                 {"gpg.program", "gpg"},              {"gpg.ssh.program", "ssh-keygen"},
                                 {"gpg.x509.program", "gpgsm"},       {"gpg.ssh.defaultkeycommand", ""}};
    auto find = [&](std::string_view key) {
        return std::find_if(out.begin(), out.end(), [&](const GitEntry& e) { return e.key == key; });
    };
    // Records: scope NUL key LF value NUL.
    while (!listing.empty()) {
        auto scope_end = listing.find('\0');
        if (scope_end == std::string_view::npos) break;
        auto scope = listing.substr(0, scope_end);
        listing.remove_prefix(scope_end + 1);
        auto record_end = listing.find('\0');
        auto record = listing.substr(0, record_end);
        listing.remove_prefix(record_end == std::string_view::npos ? listing.size() : record_end + 1);
        auto lf = record.find('\n');
        std::string key(record.substr(0, lf));
        std::string value(lf == std::string_view::npos ? std::string_view() : record.substr(lf + 1));
        if (key == "gpg.openpgp.program") key = "gpg.program";
        auto at = find(key);
        if (scope == "local" || scope == "worktree") {
            // The repository cannot choose a program; a filter or driver of its own is switched off.
            if (at == out.end()) out.push_back({key, ""});
        } else if (at != out.end()) {
            at->value = value;
        }
    }
    return out;
}

void set_temp_env(core::process::Command& command, const std::filesystem::path& folder) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) command.env(name, folder.string());
}

}  // namespace nubo::cli
