#include "agent/src/remote_runner/build_cache/build_cache.hpp"

#include "agent/src/cli/private_paths.hpp"
#include "agent/src/quest_storage/mentions.hpp"
#include "agent/src/remote_runner/api.hpp"

#include "core/child.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"

#include <boost/uuid/uuid_io.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

namespace nubo::remote_runner::build_cache {

namespace {

constexpr const char* kHex = "0123456789ABCDEF";

std::string escaped(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out.empty() ? "%" : out;
}

std::string fresh_name(std::string_view prefix) {
    auto id = core::to_string(core::new_uuid());
    std::erase(id, '-');
    return std::string(prefix) + id;
}

bool profile_with_builds(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder / "deps", ec);
}

void log_seeded(bool ok, const fs::path& folder) {
    if (ok)
        core::log::info(kLogTarget, "Seeded the quest build folder from the shared dependency cache",
                        {{"folder", folder.string()}});
    else
        core::log::warn(kLogTarget, "Could not seed the quest build folder, so it builds from scratch",
                        {{"folder", folder.string()}});
}

void log_copy_failed(const fs::path& folder) {
    core::log::warn(kLogTarget, "Could not copy the quest build folder into the shared dependency cache",
                    {{"folder", folder.string()}});
}

void log_updated(const fs::path& seed) {
    core::log::info(kLogTarget, "Updated the shared dependency cache from a quest build folder",
                    {{"seed", seed.string()}});
}

bool stale(const fs::path& seed) {
    auto age = seed_age(seed);
    return !age || *age >= kSeedFresh;
}

void remove_quietly(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace

core::AsyncMutex& seeds_lock() {
    static core::AsyncMutex lock;
    return lock;
}

fs::path seed_dir(const fs::path& root, std::string_view repo, const Uuid& agent) {
    return root / "seeds" / escaped(repo) / core::to_string(agent);
}

std::optional<std::chrono::seconds> seed_age(const fs::path& seed) {
    std::error_code ec;
    auto modified = fs::last_write_time(seed / kSeedMark, ec);
    if (ec) return std::nullopt;
    auto age = fs::file_time_type::clock::now() - modified;
    return std::max(std::chrono::seconds(0), std::chrono::duration_cast<std::chrono::seconds>(age));
}

bool has_builds(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        if (profile_with_builds(it->path())) return true;
        std::error_code inner;
        for (fs::directory_iterator sub(it->path(), inner), stop; !inner && sub != stop; sub.increment(inner))
            if (sub->is_directory(inner) && profile_with_builds(sub->path())) return true;
    }
    return false;
}

bool in_use(std::string_view listing, const fs::path& folder) {
    auto names = quest_storage::spellings(folder);
    std::istringstream lines{std::string(listing)};
    std::string line;
    while (std::getline(lines, line))
        for (const auto& name : names)
            if (quest_storage::mentions(line, name)) return true;
    return false;
}

core::Task<std::optional<std::string>> orphan_listing() {
    core::process::Command ps("ps", {"-axo", "pid=,command="});
    auto child = core::process::spawn(co_await core::asio::this_coro::executor, ps);
    if (!child) co_return std::nullopt;
    child->kill_on_drop(true);
    auto out = co_await core::process::read_all(*child->take_stdout());
    auto exit = co_await child->wait();
    if (!exit || !exit->success() || out.empty()) co_return std::nullopt;
    co_return core::repair_utf8(out);
}

Result<void> prune_to_dependencies(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> gone;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        auto name = it->path().filename().string();
        bool directory = it->is_directory(ec) && !it->is_symlink(ec);
        if (directory && (name == "incremental" || name == "doc")) {
            gone.push_back(it->path());
            it.disable_recursion_pending();
        } else if (!directory && profile_with_builds(it->path().parent_path())) {
            // The profile folder's own files are the quest's programs, not a dependency's output.
            gone.push_back(it->path());
        }
    }
    if (ec) return fail(Error::os(ec.message(), ec.value()).add_context(folder.string()));
    for (const auto& path : gone) {
        fs::remove_all(path, ec);
        if (ec) return fail(Error::os(ec.message(), ec.value()).add_context(path.string()));
    }
    return {};
}

core::Task<bool> clone_tree(fs::path from, fs::path to) {
    // GNU cp: -R keeps the tree, --reflink=auto shares blocks where the file system can.
    core::process::Command cp("cp", {"-R", "--reflink=auto", "--", from.string(), to.string()});
    cp.out = core::process::Stdio::null;
    auto child = core::process::spawn(co_await core::asio::this_coro::executor, cp);
    if (!child) co_return false;
    child->kill_on_drop(true);
    auto exit = co_await child->wait();
    co_return exit && exit->success();
}

core::Task<void> seed_quest(cli::JobContext job, fs::path root, std::string repo, Uuid agent, fs::path workspace) {
    auto prepared = co_await core::blocking([&] { return cli::prepare_quest_temp_dir(job, workspace); });
    if (!prepared) {
        log_seeded(false, workspace);
        co_return;
    }
    if (!*prepared) co_return;
    auto folder = **prepared;
    std::error_code ec;
    if (fs::exists(folder, ec) || ec) co_return;
    auto guard = co_await seeds_lock().lock();
    auto seed = seed_dir(root, repo, agent);
    if (!fs::is_directory(seed, ec)) co_return;
    log_seeded(co_await clone_tree(seed, folder), folder);
}

core::Task<void> keep_seed(cli::JobContext job, fs::path root, std::string repo, Uuid agent, fs::path quest_folder) {
    auto listing = co_await orphan_listing();
    auto temp = cli::quest_temp_dir(job, quest_folder);
    if (!temp) co_return;
    auto build = *temp / "cargo-target";
    auto seed = seed_dir(root, repo, agent);
    if (!co_await core::blocking([&] { return has_builds(build); })) co_return;
    if (!stale(seed)) co_return;
    if (!listing || in_use(*listing, build)) co_return;

    auto guard = co_await seeds_lock().lock();
    if (!stale(seed)) co_return;
    auto parent = seed.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) co_return;
    auto staging = parent / fresh_name(".staging-");
    if (!co_await clone_tree(build, staging)) {
        remove_quietly(staging);
        log_copy_failed(build);
        co_return;
    }
    auto trimmed = co_await core::blocking([&]() -> Result<void> {
        NUBO_TRY(prune_to_dependencies(staging));
        int fd = ::open((staging / kSeedMark).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return fail(Error::os(std::strerror(errno), errno));
        ::close(fd);
        return {};
    });
    if (!trimmed) {
        remove_quietly(staging);
        co_return;
    }
    auto retired = parent / fresh_name(".retired-");
    bool moved_old = false;
    if (fs::exists(seed, ec)) {
        fs::rename(seed, retired, ec);
        moved_old = !ec;
    }
    fs::rename(staging, seed, ec);
    bool swapped = !ec;
    if (!swapped) remove_quietly(staging);
    if (moved_old) remove_quietly(retired);
    if (swapped) log_updated(seed);
}

}  // namespace nubo::remote_runner::build_cache
