#pragma once
// What Claude Code's sandbox (and every other back-end's) leaves open.
#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace nubo::claude::sandbox {

// The package-manager caches that stay writable in every back-end's sandbox, home-relative.
inline constexpr std::array<std::string_view, 12> kCacheDirs = {
    "~/.cargo/registry", "~/.cargo/git", "~/.npm",
    "~/.bun/install/cache", "~/.cache", "~/.pnpm-store", "~/.yarn/berry", "~/.gradle", "~/.m2", "~/go/pkg",
    "~/Library/Caches", "~/Library/pnpm/store"};

// The caches under that home folder, in list order.
std::vector<std::filesystem::path> writable_in(const std::filesystem::path& home);

}  // namespace nubo::claude::sandbox
