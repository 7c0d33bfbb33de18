#include "agent/src/remote_runner/workspaces/git.hpp"

#include "agent/src/cli/job_user.hpp"
#include "agent/src/git/workspace/commands.hpp"
#include "agent/src/git/workspace/hygiene.hpp"
#include "agent/src/remote_runner/api.hpp"
#include "agent/src/remote_runner/paths.hpp"

#include "core/async_mutex.hpp"
#include "core/env.hpp"
#include "core/log/log.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace nubo::remote_runner::workspaces {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotRepository = "selected repository is not a Git repository";
constexpr std::string_view kPublicGithub = "https://github.com";

std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

Error failed(const std::vector<std::string>& args, const core::process::Finished& done) {
    return Error("git " + joined(args) + " failed: " + std::string(core::text::trim(core::repair_utf8(done.err))));
}

// WORLD_RUNNER_REPOSITORIES as owner/name to checkout path; empty when it is missing, not UTF-8
// or not an object of texts. Read on every call, so a change reaches the next job.
std::map<std::string, std::string> mapped_repositories() {
    auto text = core::env::get("WORLD_RUNNER_REPOSITORIES");
    if (!text || !core::valid_utf8(*text)) return {};
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (!value.is_object()) return {};
    std::map<std::string, std::string> out;
    for (const auto& [name, path] : value.items()) {
        if (!path.is_string()) return {};
        out.emplace(name, path.get<std::string>());
    }
    return out;
}

// One clone of a repository at a time: the second job waits and finds the first one's clone.
std::shared_ptr<core::AsyncMutex> clone_lock(const fs::path& dir) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<core::AsyncMutex>> locks;
    std::lock_guard held(guard);
    auto& lock = locks[dir.string()];
    if (!lock) lock = std::make_shared<core::AsyncMutex>();
    return lock;
}

// A fresh folder beside the clone's place, handed to the job group as the owner folder is when
// a job user runs git.
Result<fs::path> clone_folder(const fs::path& owner) {
    std::string pattern = (owner / ".clone-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return fail(Error::os(std::strerror(errno), errno).add_context(owner.string()));
    fs::path made(pattern);
    if (auto user = cli::job_user()) {
        int fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool handed = fd >= 0 && ::fchown(fd, ::geteuid(), user->gid) == 0 && ::fchmod(fd, 02770) == 0;
        int saved = errno;
        if (fd >= 0) ::close(fd);
        if (!handed) {
            std::error_code ec;
            fs::remove(made, ec);
            return fail(Error::os(std::strerror(saved), saved).add_context(made.string()));
        }
    }
    return made;
}

core::Task<Result<void>> clone_once(const cli::JobContext& job, fs::path dir, std::string repo) {
    auto lock = clone_lock(dir);
    auto held = co_await lock->lock();
    std::error_code ec;
    if (fs::exists(dir, ec)) co_return Result<void>{};
    auto owner = dir.parent_path();
    auto tmp = co_await core::blocking([&owner] { return clone_folder(owner); });
    if (!tmp) co_return fail(std::move(tmp.error()));
    // Named, not a braced list in the awaited call: g++ 12 cannot keep that list in the frame.
    std::vector<std::string> clone{"clone", "--", clone_address(repo), tmp->string()};
    auto cloned = co_await run_git(job, owner, std::move(clone));
    if (cloned) {
        fs::rename(*tmp, dir, ec);
        if (ec) cloned = fail(Error::os(ec.message(), ec.value()).add_context(dir.string()));
    }
    if (!cloned) co_await core::blocking([&tmp] {
        std::error_code ignored;
        fs::remove_all(*tmp, ignored);
    });
    co_return cloned;
}

}  // namespace

core::Task<Result<void>> run_git(const cli::JobContext& job, fs::path folder, std::vector<std::string> args) {
    auto done = co_await git::workspace::git_in(job, folder, args);
    if (!done) co_return fail(std::move(done.error()).add_context("failed to run git " + joined(args)));
    if (!done->success()) co_return fail(failed(args, *done));
    co_return Result<void>{};
}

core::Task<Result<std::string>> git_output(const cli::JobContext& job, fs::path folder, std::vector<std::string> args) {
    auto done = co_await git::workspace::git_in(job, folder, args);
    if (!done) co_return fail(std::move(done.error()));
    if (!done->success()) co_return fail(failed(args, *done));
    if (!core::valid_utf8(done->out)) co_return fail("git " + joined(args) + " gave output that is not UTF-8");
    co_return std::move(done->out);
}

core::Task<Result<void>> ensure_git_repo(const cli::JobContext& job, fs::path folder) {
    const std::vector<std::string> rev_parse{"rev-parse", "--git-dir"};
    auto done = co_await git::workspace::git_in(job, folder, rev_parse);
    if (!done) co_return fail(std::move(done.error()));
    if (!done->success()) co_return fail(std::string(kNotRepository));
    co_return Result<void>{};
}

std::string clone_address(std::string_view repo) {
    std::string site = core::env::nonempty("WORLD_RUNNER_GITHUB_URL").value_or(std::string(kPublicGithub));
    while (site.ends_with('/')) site.pop_back();
    return site + "/" + std::string(repo) + ".git";
}

core::Task<Result<fs::path>> repository_path(const cli::JobContext& job, fs::path root, std::string repo) {
    auto mapped = mapped_repositories();
    if (auto checkout = mapped.find(repo); checkout != mapped.end()) {
        auto path = co_await core::blocking([&checkout]() -> Result<fs::path> {
            std::error_code ec;
            auto canonical = fs::canonical(checkout->second, ec);
            if (ec) return fail(Error::os(ec.message(), ec.value()).add_context(checkout->second));
            return canonical;
        });
        if (!path) co_return fail(std::move(path.error()));
        if (auto checked = co_await ensure_git_repo(job, *path); !checked) co_return fail(std::move(checked.error()));
        co_return *path;
    }
    auto slash = repo.find('/');
    auto repos = root / "repos";
    auto dir = repos / repo.substr(0, slash) / repo.substr(slash + 1);
    auto contained = co_await core::blocking([&] { return ensure_contained(repos, dir); });
    if (!contained) co_return fail(std::move(contained.error()));
    if (auto cloned = co_await clone_once(job, dir, repo); !cloned) co_return fail(std::move(cloned.error()));
    if (auto checked = co_await ensure_git_repo(job, dir); !checked) co_return fail(std::move(checked.error()));
    if (auto hook = co_await git::workspace::ensure_commit_hygiene(job, dir); !hook)
        core::log::warn(kLogTarget, "Failed to install commit hook", {{"repo", dir.string()}, {"error", hook.error().what()}});
    co_return dir;
}

}  // namespace nubo::remote_runner::workspaces
