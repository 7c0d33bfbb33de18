#include "agent/src/claude/sandbox.hpp"

#include "agent/src/cli/job_user.hpp"
#include "agent/src/cli/private_paths.hpp"

#include "core/env.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <algorithm>

namespace nubo::claude::sandbox {

namespace fs = std::filesystem;

namespace {

// The probes here must never hold a run's start up for long.
constexpr std::chrono::seconds kProbeLimit{20};
constexpr std::chrono::seconds kGhTokenKept{600};

std::string without_trailing_slash(std::string text) {
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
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

}  // namespace nubo::claude::sandbox
