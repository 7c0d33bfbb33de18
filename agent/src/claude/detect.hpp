#pragma once
// Finding the installed Claude Code program and what the last probe of it learned.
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
};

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
