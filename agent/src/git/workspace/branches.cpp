#include "agent/src/git/workspace/branches.hpp"

#include "agent/src/git/workspace/commands.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace nubo::git::workspace {

namespace {

constexpr std::chrono::seconds kFetchMemory{180};

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

struct Fetches {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> last;
};

Fetches& fetches() {
    static Fetches f;
    return f;
}

}  // namespace

bool is_branch_of(std::string_view name, std::string_view candidate) {
    if (name == candidate) return true;
    if (!name.starts_with(candidate) || name.size() <= candidate.size() + 1 || name[candidate.size()] != '-') return false;
    auto digits = name.substr(candidate.size() + 1);
    if (digits.size() > 3) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::string> legacy_branch(std::string_view branch) {
    if (branch.find('/') != std::string_view::npos || branch.size() < 9) return std::nullopt;
    auto dash = branch.size() - 9;
    if (branch[dash] != '-') return std::nullopt;
    for (char c : branch.substr(dash + 1))
        if (!hex(c)) return std::nullopt;
    return std::string(branch.substr(0, dash));
}

core::Task<std::string> unused_branch_name(const cli::JobContext& job, std::filesystem::path repository,
                                           std::string branch) {
    for (int n = 1;; ++n) {
        auto name = n == 1 ? branch : branch + "-" + std::to_string(n);
        std::vector<std::string> show_ref{"show-ref", "--quiet", name};
        auto done = co_await git_in(job, repository, show_ref);
        if (!done || !done->success()) co_return name;
    }
}

bool fetched_recently(const std::filesystem::path& repository, std::string_view base) {
    auto& f = fetches();
    std::lock_guard held(f.mutex);
    auto at = f.last.find({repository.string(), std::string(base)});
    return at != f.last.end() && std::chrono::steady_clock::now() - at->second < kFetchMemory;
}

void mark_fetched(const std::filesystem::path& repository, std::string_view base) {
    auto& f = fetches();
    std::lock_guard held(f.mutex);
    f.last[{repository.string(), std::string(base)}] = std::chrono::steady_clock::now();
}

}  // namespace nubo::git::workspace
