#include "agent/src/claude/detect.hpp"

#include "agent/src/claude/sandbox.hpp"
#include "agent/src/cli/environment.hpp"
#include "agent/src/cli/job_user.hpp"

#include "core/env.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <array>
#include <sys/stat.h>

namespace nubo::claude::detect {

namespace fs = std::filesystem;

namespace {

// Apart from PATH, an empty setting counts as absent.
std::optional<std::string> setting(const char* name) {
    auto v = core::env::get(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

std::vector<std::string> path_entries() {
    auto path = core::env::get("PATH");
    return path ? core::env::path_list(*path) : std::vector<std::string>{};
}

// The non-empty components: a//b/ and a/b are the same folder.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p)
        if (!c.empty()) out.push_back(c.string());
    return out;
}

bool same_folder(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool inside(const fs::path& path, const fs::path& folder) {
    auto p = components(path), f = components(folder);
    return f.size() <= p.size() && std::equal(f.begin(), f.end(), p.begin());
}

// A regular file (after links) with any execute bit; whether this user may run it is not asked.
bool executable_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

}  // namespace

std::vector<std::uint64_t> version_key(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    std::vector<std::uint64_t> key;
    for (;;) {
        auto dot = text.find('.');
        key.push_back(core::env::parse_uint(text.substr(0, dot)).value_or(0));
        if (dot == std::string_view::npos) return key;
        text.remove_prefix(dot + 1);
    }
}

std::optional<fs::path> newest_nvm_bin(const fs::path& versions) {
    std::error_code ec;
    fs::directory_iterator it(versions, ec);
    if (ec) return std::nullopt;
    std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> kept;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path bin = it->path() / "bin";
        if (executable_file(bin / "claude"))
            kept.emplace_back(version_key(core::repair_utf8(it->path().filename().string())), bin);
    }
    if (kept.empty()) return std::nullopt;
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return kept.back().second;
}

std::optional<Located> locate() {
    const auto runner_path = path_entries();
    std::vector<fs::path> list(runner_path.begin(), runner_path.end());

    auto home = setting("HOME");
    std::vector<fs::path> candidates;
    if (auto v = setting("PNPM_HOME")) candidates.emplace_back(*v);
    if (auto v = setting("VOLTA_HOME")) candidates.push_back(fs::path(*v) / "bin");
    if (auto v = setting("BUN_INSTALL")) candidates.push_back(fs::path(*v) / "bin");
    if (home) {
        for (const char* sub : {".claude/local", ".local/bin", ".npm-global/bin", ".volta/bin", ".bun/bin",
                                "Library/pnpm", ".local/share/pnpm", ".yarn/bin", ".asdf/shims",
                                ".local/share/mise/shims", ".nodenv/shims"})
            candidates.push_back(fs::path(*home) / sub);
    }
    std::optional<fs::path> nvm_root;
    if (auto v = setting("NVM_DIR")) nvm_root = fs::path(*v);
    else if (home) nvm_root = fs::path(*home) / ".nvm";
    if (nvm_root) {
        if (auto bin = newest_nvm_bin(*nvm_root / "versions/node")) candidates.push_back(*bin);
    }
    candidates.emplace_back("/opt/homebrew/bin");
    candidates.emplace_back("/usr/local/bin");

    // Jobs may write the package caches: a `claude` planted there must never be picked up.
    const auto protected_dirs = home ? sandbox::writable_in(*home) : std::vector<fs::path>{};
    for (auto& candidate : candidates) {
        bool listed = std::any_of(list.begin(), list.end(), [&](const fs::path& p) { return same_folder(p, candidate); });
        bool in_cache = std::any_of(protected_dirs.begin(), protected_dirs.end(),
                                    [&](const fs::path& p) { return inside(candidate, p); });
        if (!listed && !in_cache) list.push_back(std::move(candidate));
    }

    for (const auto& folder : list) {
        if (!executable_file(folder / "claude")) continue;
        Located found{folder / "claude", std::nullopt};
        bool on_path = std::any_of(runner_path.begin(), runner_path.end(),
                                   [&](const std::string& p) { return same_folder(p, folder); });
        if (!on_path) {
            std::string joined = folder.string();
            bool joinable = joined.find(':') == std::string::npos;
            for (const auto& p : runner_path) joined += ":" + p;
            if (joinable) found.path = std::move(joined);
        }
        return found;
    }
    return std::nullopt;
}

namespace {

constexpr std::string_view kLogTarget = "nubo_agent::claude";
constexpr std::array<std::string_view, 5> kEffortLadder = {"low", "medium", "high", "xhigh", "max"};
constexpr std::array<std::string_view, 6> kRequiredFlags = {"--tools",         "--setting-sources", "--strict-mcp-config",
                                                            "--fork-session",  "--system-prompt",   "--output-format"};

// The text between `open` (searched from the start) and the next ")", or the end.
std::optional<std::string_view> parenthesised(std::string_view window, std::string_view open) {
    auto at = window.find(open);
    if (at == std::string_view::npos) return std::nullopt;
    auto rest = window.substr(at + open.size());
    return rest.substr(0, rest.find(')'));
}

std::optional<fs::file_time_type> modified(const fs::path& program) {
    std::error_code ec;
    auto t = fs::last_write_time(program, ec);
    if (ec) return std::nullopt;
    return t;
}

}  // namespace

std::optional<std::string> after(std::string_view text, std::string_view marker, std::size_t count) {
    auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(core::text::first_chars(text.substr(at + marker.size()), count));
}

Caps Caps::parse(std::optional<std::string> version, std::string_view help) {
    std::string normal;
    for (auto word : core::text::words(help)) {
        if (!normal.empty()) normal += ' ';
        normal += word;
    }
    Caps caps;
    caps.version = std::move(version);
    for (auto word : core::text::words(normal)) {
        if (word.size() < 3 || !word.starts_with("--")) continue;
        while (!word.empty() && std::string_view(",.):").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
        caps.flags.emplace(word.substr(0, word.find('=')));
    }
    caps.known = caps.flags.contains("--print") || caps.flags.contains("--output-format");
    if (!caps.known) {
        caps.flags.clear();
        return caps;
    }
    if (auto window = after(normal, "--permission-mode <mode>", 400)) {
        if (auto choices = parenthesised(*window, "(choices:")) {
            std::size_t piece = 0, start = 0;
            for (std::size_t i = 0; i <= choices->size(); ++i) {
                if (i == choices->size() || (*choices)[i] == '"') {
                    if (piece % 2 == 1) caps.modes.emplace_back(choices->substr(start, i - start));
                    ++piece;
                    start = i + 1;
                }
            }
        }
    }
    if (auto window = after(normal, "--effort <level>", 200)) {
        if (auto levels = parenthesised(*window, "(")) {
            std::string_view rest = *levels;
            for (;;) {
                auto comma = rest.find(',');
                auto level = core::text::trim(rest.substr(0, comma));
                if (std::find(kEffortLadder.begin(), kEffortLadder.end(), level) != kEffortLadder.end())
                    caps.efforts.emplace_back(level);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
    }
    return caps;
}

bool Caps::mode(std::string_view name) const {
    return !known || modes.empty() || std::find(modes.begin(), modes.end(), name) != modes.end();
}

std::optional<std::string> Caps::effort(std::string_view wanted) const {
    if (known && !flags.contains("--effort")) return std::nullopt;
    if (efforts.empty()) return std::string(wanted);
    auto offered = [&](std::string_view level) { return std::find(efforts.begin(), efforts.end(), level) != efforts.end(); };
    if (offered(wanted)) return std::string(wanted);
    auto rung = std::find(kEffortLadder.begin(), kEffortLadder.end(), wanted);
    if (rung == kEffortLadder.end() || rung == kEffortLadder.begin()) return std::nullopt;
    while (rung != kEffortLadder.begin()) {
        --rung;
        if (offered(*rung)) return std::string(*rung);
    }
    return std::nullopt;
}

std::optional<std::string> Caps::outdated() const {
    if (!known) return std::nullopt;
    std::string missing;
    for (auto flag : kRequiredFlags) {
        if (flags.contains(std::string(flag))) continue;
        if (!missing.empty()) missing += ", ";
        missing += flag;
    }
    if (missing.empty()) return std::nullopt;
    return "Claude Code " + version.value_or("on this device") + " is too old for Nubo (it has no " + missing +
           "). Update it on this device with `claude update`, then try again.";
}

core::Task<std::optional<std::string>> capture(const Launch& launch, std::string argument) {
    auto command = cli::job_command({}, launch.program.string());
    if (!cli::configure_child_environment({}, command, {})) co_return std::nullopt;
    if (launch.path) command.env("PATH", *launch.path);
    command.arg(std::move(argument));
    command.in = core::process::Stdio::null;
    command.err = core::process::Stdio::null;
    command.time_limit = kProbeLimit;
    auto done = co_await core::blocking([&] { return core::process::run(command); });
    if (!done || done->timed_out || !done->success()) co_return std::nullopt;
    co_return core::repair_utf8(done->out);
}

core::Task<std::shared_ptr<const Caps>> caps_for(const Launch& launch) {
    auto& cache = caps_cache();
    auto when = modified(launch.program);
    {
        std::lock_guard g(cache.mutex);
        if (cache.entry && cache.entry->program == launch.program && cache.entry->modified == when)
            co_return cache.entry->caps;
    }
    using namespace boost::asio::experimental::awaitable_operators;
    auto [version_out, help] = co_await (capture(launch, "--version") && capture(launch, "--help"));
    std::optional<std::string> version;
    if (version_out) {
        auto words = core::text::words(*version_out);
        if (!words.empty()) version = std::string(words.front());
    }
    auto caps = std::make_shared<const Caps>(help ? Caps::parse(version, *help) : [&] {
        auto c = Caps::unknown();
        c.version = version;
        return c;
    }());
    core::log::info(kLogTarget, "Detected Claude Code",
                    {{"version", caps->version.value_or("unknown")}, {"known", caps->known}});
    std::lock_guard g(cache.mutex);
    cache.entry = CapsCache::Entry{launch.program, when, caps};
    co_return caps;
}

CapsCache& caps_cache() {
    static CapsCache cache;
    return cache;
}

std::optional<std::string> version() {
    auto& cache = caps_cache();
    std::lock_guard g(cache.mutex);
    if (!cache.entry || !cache.entry->caps) return std::nullopt;
    return cache.entry->caps->version;
}

}  // namespace nubo::claude::detect
