#pragma once
// Finding the installed Claude Code program and what the last probe of it learned.
#include "core/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::claude::detect {

// Where Claude Code is and, when its folder is not on the runner's own PATH, the PATH to run it
// with (that folder first).
struct Located {
    std::filesystem::path program;
    std::optional<std::string> path;
    bool operator==(const Located&) const = default;
};

// The runner's PATH, then the usual install folders (package managers, nvm, Homebrew) except
// those inside the package caches that jobs may write; the first folder holding an executable
// `claude` wins.
std::optional<Located> locate();

// The bin folder of the newest Node version under nvm's folder of versions that holds `claude`.
std::optional<std::filesystem::path> newest_nvm_bin(const std::filesystem::path& versions);
// "v20.11.1" -> {20, 11, 1}; a piece that is not a plain number counts as 0.
std::vector<std::uint64_t> version_key(std::string_view text);

// What an installed Claude Code accepts, read from its own help.
struct Caps {
    std::vector<std::string> modes;
    std::vector<std::string> efforts;
    std::optional<std::string> version;
    std::set<std::string> flags;
    bool known = false;

    // The long options, permission modes and effort levels the help names; a help that names
    // neither --print nor --output-format is not Claude Code's and restricts nothing.
    static Caps parse(std::optional<std::string> version, std::string_view help);
    // A Claude Code whose help was not read: it restricts nothing.
    static Caps unknown() { return {}; }
    // Whether the permission mode may be asked for.
    bool mode(std::string_view name) const;
    // The wanted effort level, or the nearest lower one offered; none when --effort is not taken.
    std::optional<std::string> effort(std::string_view wanted) const;
    // Why this Claude Code is too old for Nubo: the options it lacks.
    std::optional<std::string> outdated() const;
};

// How to start the installed Claude Code for one run.
struct Launch {
    std::filesystem::path program;
    std::optional<std::string> path;  // the child's PATH when the program's folder is not on ours
    std::shared_ptr<const Caps> caps = std::make_shared<const Caps>();
    bool no_auto = false;
    bool plan_login = false;
    bool plan_wins = false;
};

// The `count` characters after the first `marker` in `text` (the rest when shorter).
std::optional<std::string> after(std::string_view text, std::string_view marker, std::size_t count);

// How long a probe of the program may take before it is killed and counts as no answer.
inline constexpr std::chrono::seconds kProbeLimit{20};

// The program's standard output for one argument, as a job child with nothing on standard input
// and error; none when it cannot start, fails or outlives the probe limit.
core::Task<std::optional<std::string>> capture(const Launch& launch, std::string argument);
// What the launch's program accepts, probed once per file (path and modification time).
core::Task<std::shared_ptr<const Caps>> caps_for(const Launch& launch);

// The one program probed last, with the file's modification time when it was probed.
struct CapsCache {
    struct Entry {
        std::filesystem::path program;
        std::optional<std::filesystem::file_time_type> modified;
        std::shared_ptr<const Caps> caps;
    };
    std::mutex mutex;  // guards entry
    std::optional<Entry> entry;
};
CapsCache& caps_cache();

// The version of the program probed last; none before a probe or when it did not say.
std::optional<std::string> version();

}  // namespace nubo::claude::detect
