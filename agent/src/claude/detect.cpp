#include "agent/src/claude/detect.hpp"

#include "agent/src/claude/sandbox.hpp"

#include "core/env.hpp"
#include "core/utf8.hpp"

#include <algorithm>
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
