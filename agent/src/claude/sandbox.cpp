#include "agent/src/claude/sandbox.hpp"

#include "agent/src/cli/job_user.hpp"
#include "agent/src/cli/private_paths.hpp"

#include "agent/src/cmd_hub/hub.hpp"

#include "core/env.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shared/src/nubo_env/nubo_env.hpp"
#include "shared/src/providers/providers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace nubo::claude::sandbox {

namespace fs = std::filesystem;

namespace {

// The probes here must never hold a run's start up for long.
constexpr std::chrono::seconds kProbeLimit{20};
constexpr std::chrono::seconds kGhTokenKept{600};

using nlohmann::json;

std::string without_trailing_slash(std::string text) {
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

constexpr std::array<std::string_view, 2> kGhCredentialFiles = {"~/.config/gh", "~/.git-credentials"};
constexpr std::array<const char*, 3> kCloudCredentialVars = {"AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE",
                                                             "GOOGLE_APPLICATION_CREDENTIALS"};
constexpr std::array<std::string_view, 32> kSecretEnvNames = {
    "CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_API_KEY",      "ANTHROPIC_AUTH_TOKEN",        "ANTHROPIC_CUSTOM_HEADERS",
    "AWS_BEARER_TOKEN_BEDROCK", "AWS_CONFIG_FILE",       "AWS_SHARED_CREDENTIALS_FILE", "GOOGLE_APPLICATION_CREDENTIALS",
    "OPENAI_API_KEY",          "CODEX_API_KEY",          "OPENROUTER_API_KEY",          "FAL_KEY",
    "XAI_API_KEY",             "GEMINI_API_KEY",         "APNS_KEY",                    "APNS_KEY_ID",
    "RESEND_API_KEY",          "SENDGRID_API_KEY",       "LINEAR_API_KEY",              "CLICKUP_API_TOKEN",
    "GITHUB_WEBHOOK_SECRET",   "LINEAR_WEBHOOK_SECRET",  "CLICKUP_WEBHOOK_SECRET",      "AUTH_GOOGLE_SECRET",
    "AWS_ACCESS_KEY_ID",       "AWS_SECRET_ACCESS_KEY",  "AWS_SESSION_TOKEN",           "WORLD_SLACK_KEY_FILE",
    "WORLD_SLACK_CONNECTION_KEY", "WORLD_RUNNER_LEASE_FILE", "NUBO_APP_SESSION_SECRET", "MIREL_APP_SESSION_SECRET"};
constexpr std::array<std::string_view, 3> kGitConfigFiles = {"config", "config.worktree", "worktrees/*/config.worktree"};
// The site, its API, uploads, archive downloads and the user-content hosts of objects and raw files.
constexpr std::array<std::string_view, 6> kGithubHosts = {"github.com",          "api.github.com",
                                                          "uploads.github.com",  "codeload.github.com",
                                                          "objects.githubusercontent.com", "raw.githubusercontent.com"};
// Rust's crates (site, index, static files) and toolchain downloads, npm and Yarn, the Python
// package index and its files, the Go module proxy and checksum database.
constexpr std::array<std::string_view, 11> kRegistryHosts = {
    "crates.io",          "index.crates.io",        "static.crates.io", "static.rust-lang.org",
    "registry.npmjs.org", "registry.yarnpkg.com",   "repo.yarnpkg.com", "pypi.org",
    "files.pythonhosted.org", "proxy.golang.org",   "sum.golang.org"};

std::optional<std::string> nonempty_env(const char* name) {
    auto v = core::env::get(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

void append_all(json& list, const std::vector<std::string>& more) {
    for (const auto& m : more) list.push_back(m);
}

json* object_member(json& parent, const char* key) {
    if (!parent.is_object()) return nullptr;
    auto it = parent.find(key);
    return it == parent.end() ? nullptr : &*it;
}

}  // namespace

SandboxMode mode() {
    auto value = core::env::get("WORLD_TASK_SANDBOX");
    if (!value) return SandboxMode::Preferred;
    auto v = core::text::lower_ascii(core::text::trim(*value));
    if (v == "0" || v == "off" || v == "none" || v == "false") return SandboxMode::Off;
    if (v == "1" || v == "on" || v == "true" || v == "strict") return SandboxMode::Strict;
    return SandboxMode::Preferred;
}

std::vector<fs::path> writable_in(const fs::path& home) {
    std::vector<fs::path> out;
    for (auto entry : kCacheDirs) {
        if (entry.starts_with("~/")) out.push_back(home / entry.substr(2));
    }
    return out;
}

std::optional<std::string> signing_key() {
    static const std::optional<std::string> key = []() -> std::optional<std::string> {
        auto git = cli::job_std_command({}, "git");
        git.arg("config").arg("--global").arg("--get").arg("user.signingkey");
        git.time_limit = kProbeLimit;
        auto done = core::process::run(git);
        if (!done || done->timed_out) return std::nullopt;
        auto text = std::string(core::text::trim(core::repair_utf8(done->out)));
        if (text.empty()) return std::nullopt;
        return text;
    }();
    return key;
}

std::vector<std::string> ssh_readable(const std::optional<std::string>& key, const std::optional<std::string>& home) {
    std::vector<std::string> out;
    std::string base = home ? without_trailing_slash(*home) + "/" : std::string("~/");
    out.push_back(base + ".ssh/known_hosts");
    out.push_back(base + ".ssh/config");
    if (key) {
        std::string path = *key;
        if (path.size() > 1 && home && path.starts_with("~/")) path = without_trailing_slash(*home) + "/" + path.substr(2);
        while (path.ends_with(".pub")) path.resize(path.size() - 4);
        path += ".pub";
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) out.push_back(path);
    }
    return out;
}

std::vector<std::string> owner_signing_keys(const std::optional<std::string>& key) {
    std::vector<std::string> out = {".ssh/nubo_signing.pub"};
    if (key) {
        std::string k(core::text::trim(*key));
        while (k.ends_with(".pub")) k.resize(k.size() - 4);
        if (k == "~/.ssh/mirel_signing" || k.ends_with("/.ssh/mirel_signing")) out.push_back(".ssh/mirel_signing.pub");
    }
    return out;
}

std::vector<fs::path> owner_ssh_readable(const std::optional<fs::path>& home) {
    auto key = signing_key();
    std::optional<std::string> home_text;
    if (home && core::valid_utf8(home->native())) home_text = home->string();
    std::vector<fs::path> out;
    for (auto& p : ssh_readable(key, home_text)) out.emplace_back(std::move(p));
    if (home)
        for (auto& p : owner_signing_keys(key)) out.push_back(*home / p);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<fs::path> user_temp_dirs() {
#ifdef __APPLE__
    char buf[1024];
    std::size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buf, sizeof buf);
    if (n == 0 || n > sizeof buf) return {};
    fs::path folder = without_trailing_slash(core::repair_utf8(std::string_view(buf, n - 1)));
    std::vector<fs::path> out{folder};
    std::error_code ec;
    auto resolved = fs::canonical(folder, ec);
    if (!ec && resolved != folder) out.push_back(resolved);
    return out;
#else
    return {};
#endif
}

std::vector<std::string> agent_sockets(const std::optional<std::string>& socket) {
    if (!socket || socket->empty()) return {};
    std::vector<std::string> out{*socket};
    std::error_code ec;
    auto resolved = fs::canonical(*socket, ec);
    if (!ec && resolved.string() != *socket) out.push_back(resolved.string());
    return out;
}

std::vector<std::string> owner_temp_patterns(const std::vector<fs::path>& folders) {
    std::vector<std::string> out;
    for (const auto& folder : folders)
        for (auto pattern : kXcodeTempPatterns) {
            auto entry = folder.string() + "/" + std::string(pattern);
            out.push_back(entry);
            out.push_back(entry + "/**/*");
        }
    return out;
}

std::vector<std::string> git_write_roots(const cli::JobContext& job, const fs::path& workspace) {
    std::vector<fs::path> candidates{workspace};
    std::error_code ec;
    if (!fs::exists(workspace / ".git", ec)) {
        for (fs::directory_iterator it(workspace, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e;
            if (fs::exists(it->path() / ".git", e)) candidates.push_back(it->path());
        }
    }
    std::vector<std::string> out;
    for (const auto& candidate : candidates) {
        auto git = cli::job_std_command(job, "git");
        git.arg("rev-parse").arg("--path-format=absolute").arg("--git-common-dir");
        git.folder = candidate.string();
        git.time_limit = kProbeLimit;
        auto done = core::process::run(git);
        if (!done || !done->success()) continue;
        std::string common(core::text::trim(core::repair_utf8(done->out)));
        if (common.empty() || cli::lies_in(common, candidate)) continue;
        out.push_back(std::move(common));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<std::string> github_token(const std::map<std::string, std::string>& extra) {
    for (const char* name : {"GH_TOKEN", "GITHUB_TOKEN"}) {
        if (auto at = extra.find(name); at != extra.end() && !at->second.empty()) return std::nullopt;
        if (auto value = core::env::get(name); value && !value->empty()) return std::nullopt;
    }
    auto& cache = GITHUB_TOKEN_CACHE;
    std::lock_guard g(cache.mutex);
    auto now = std::chrono::steady_clock::now();
    if (cache.entry && now - cache.entry->first < kGhTokenKept) return cache.entry->second;
    core::process::Command gh("gh", {"auth", "token"});
    gh.time_limit = kProbeLimit;
    std::optional<std::string> token;
    if (auto done = core::process::run(gh); done && done->success() && !done->timed_out) {
        auto text = std::string(core::text::trim(core::repair_utf8(done->out)));
        if (!text.empty()) token = std::move(text);
    }
    cache.entry.emplace(now, token);
    return token;
}

std::optional<json> settings(SandboxMode mode, const cli::EnvMap& job_env, const std::optional<fs::path>& mcp_config,
                             const std::vector<std::string>& writable_roots, bool fast) {
    if (mode == SandboxMode::Off) {
        if (!fast) return std::nullopt;
        return json{{"fastMode", true}};
    }
    const bool gated = job_env.contains("WORLD_GITHUB_GATE");

    std::vector<std::string> deny_read;
    for (auto e : kDeniedInHome) deny_read.push_back("~/" + std::string(e));
    for (auto e : kDeniedInDesktopData) deny_read.push_back("~/" + std::string(cli::kDesktopDataDir) + "/" + std::string(e));
    for (auto e : kDeniedInHomeLast) deny_read.push_back("~/" + std::string(e));
    deny_read.emplace_back("~/.ssh");
    if (gated)
        for (auto e : kGhCredentialFiles) deny_read.emplace_back(e);
    for (const auto& p : cli::runner_private_paths()) deny_read.push_back(p.string());
    for (const char* name : kCloudCredentialVars) {
        if (auto at = job_env.find(name); at != job_env.end() && !at->second.empty()) deny_read.push_back(at->second);
        if (auto own = nonempty_env(name)) deny_read.push_back(*own);
    }
    if (auto slack = nonempty_env("WORLD_SLACK_KEY_FILE")) deny_read.push_back(*slack);
    if (auto session = nubo_env::var("APP_SESSION_FILE"); session && !core::text::is_blank(*session))
        deny_read.push_back(*session);
    if (mcp_config) deny_read.push_back(mcp_config->string());

    auto home = nonempty_env("HOME");
    auto allow_read = ssh_readable(signing_key(), home);

    std::vector<std::string> allow_write(kCacheDirs.begin(), kCacheDirs.end());
    std::vector<std::string> deny_write;
    for (const auto& root : writable_roots) {
        allow_write.push_back(root);
        auto base = without_trailing_slash(root);
        for (auto f : kGitConfigFiles) deny_write.push_back(base + "/" + std::string(f));
    }

    std::vector<std::string> sockets = agent_sockets(core::env::get("SSH_AUTH_SOCK"));
    auto add_sockets = [&](const std::optional<std::string>& socket) {
        auto more = agent_sockets(socket);
        sockets.insert(sockets.end(), more.begin(), more.end());
    };
    if (auto hub = cmd_hub::running()) add_sockets(hub->socket.string());
    if (auto gate = job_env.find("WORLD_GITHUB_GATE"); gate != job_env.end()) add_sockets(gate->second);

    std::vector<std::string> names(kSecretEnvNames.begin(), kSecretEnvNames.end());
    for (auto n : providers::env_names()) names.emplace_back(n);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    json env_vars = json::array();
    for (const auto& n : names)
        if (!job_env.contains(n)) env_vars.push_back(json{{"name", n}, {"mode", "deny"}});

    std::vector<std::string> excluded;
    for (const char* launcher : {"WORLD_BROWSER_LAUNCHER", "WORLD_SCREEN_LAUNCHER", "WORLD_APPS_LAUNCHER"})
        if (auto at = job_env.find(launcher); at != job_env.end())
            for (auto p : {at->second, at->second + ":*", at->second + " *"}) excluded.push_back(p);

    json sandbox{{"enabled", true},
                 {"failIfUnavailable", mode == SandboxMode::Strict},
                 {"allowUnsandboxedCommands", false},
                 {"enableWeakerNetworkIsolation", true},
                 {"filesystem",
                  {{"denyRead", deny_read}, {"allowRead", allow_read}, {"allowWrite", allow_write}, {"denyWrite", deny_write}}},
                 {"credentials", {{"envVars", env_vars}}}};
    if (!excluded.empty()) sandbox["excludedCommands"] = excluded;
    json network{{"allowedDomains", std::vector<std::string>(kGithubHosts.begin(), kGithubHosts.end())}};
    if (!sockets.empty()) network["allowUnixSockets"] = sockets;
    sandbox["network"] = std::move(network);

    json deny = json::array();
    for (auto entry : deny_read) {
        while (entry.size() > 1 && entry.ends_with('/')) entry.pop_back();
        if (entry.starts_with('/')) entry.insert(entry.begin(), '/');
        deny.push_back("Read(" + entry + ")");
        deny.push_back("Read(" + entry + "/**)");
    }
    deny.push_back("Read(//proc)");
    deny.push_back("Read(//proc/**)");

    json out{{"sandbox", std::move(sandbox)}, {"permissions", {{"deny", std::move(deny)}}}};
    if (fast) out["fastMode"] = true;
    return out;
}

void open_for_owner(json& settings) {
    auto sandbox = object_member(settings, "sandbox");
    if (!sandbox) return;
    auto& network = (*sandbox)["network"];
    if (!network.is_object()) network = json::object();
    network["allowLocalBinding"] = true;
    network["allowMachLookup"] = json::array({"com.apple.CoreSimulator.*"});
    auto& filesystem = (*sandbox)["filesystem"];
    if (!filesystem.is_object()) filesystem = json::object();
    filesystem["allowGitConfig"] = true;
    if (auto domains = object_member(network, "allowedDomains"); domains && domains->is_array())
        for (auto h : kRegistryHosts) domains->push_back(h);
    if (auto read = object_member(filesystem, "allowRead"); read && read->is_array()) {
        // Public halves only: the private key signs through the SSH agent, never from a job's read.
        for (const auto& key : owner_signing_keys(signing_key())) {
            auto entry = "~/" + key;
            if (std::find(read->begin(), read->end(), json(entry)) == read->end()) read->push_back(entry);
        }
    }
    if (auto write = object_member(filesystem, "allowWrite"); write && write->is_array()) {
        write->push_back("~/.tsh");
        write->push_back("~/.ssh/known_hosts");
        append_all(*write, owner_temp_patterns(user_temp_dirs()));
    }
}

void allow_private_dir(json& settings, const fs::path& folder) {
    auto sandbox = object_member(settings, "sandbox");
    if (!sandbox) return;
    std::vector<std::string> spellings;
    for (const auto& p : cli::both_spellings(folder)) spellings.push_back(p.string());
    if (auto fs_ = object_member(*sandbox, "filesystem"))
        if (auto write = object_member(*fs_, "allowWrite"); write && write->is_array()) append_all(*write, spellings);
    if (auto network = object_member(*sandbox, "network"); network && network->is_object()) {
        auto& sockets = (*network)["allowUnixSockets"];
        if (sockets.is_array()) append_all(sockets, spellings);
        else sockets = spellings;
    }
}

void exclude_commands(json& settings, std::vector<std::string> patterns) {
    auto sandbox = object_member(settings, "sandbox");
    if (!sandbox) return;
    auto& excluded = (*sandbox)["excludedCommands"];
    if (excluded.is_array()) append_all(excluded, patterns);
    else excluded = std::move(patterns);
}

}  // namespace nubo::claude::sandbox
