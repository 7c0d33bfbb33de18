#include "agent/src/remote_runner/workspaces/prepare.hpp"

#include "agent/src/git/workspace/branches.hpp"
#include "agent/src/remote_runner/paths.hpp"
#include "agent/src/remote_runner/workspaces/git.hpp"

#include "shared/src/git_names/git_ref.hpp"
#include "shared/src/git_names/tracked_pr.hpp"

#include "core/text.hpp"
#include "core/uuid.hpp"

#include <algorithm>
#include <set>
#include <sstream>

namespace nubo::remote_runner::workspaces {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBranchRequired = "workspace branch is required";

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) out.push_back(std::move(line));
    return out;
}

std::string hex_name() {
    auto id = core::to_string(core::new_uuid());
    std::erase(id, '-');
    return "worktree-" + id;
}

// Builds the worktree at `path` from `repository` under a temporary sibling name, on a free local
// branch of the job's family or on a new branch cut from the fetched base.
core::Task<Result<void>> build_worktree(const cli::JobContext& job, fs::path repository, fs::path path,
                                        runners::RunnerWorkspace workspace) {
    if (!workspace.branch) co_return fail(std::string(kBranchRequired));
    const std::string branch = *workspace.branch;
    if (auto ok = git_names::validate_git_ref(branch); !ok) co_return fail(std::move(ok.error()));
    auto tmp = path.parent_path() / hex_name();

    std::vector<std::string> candidates{branch};
    if (auto older = git::workspace::legacy_branch(branch)) candidates.push_back(*older);
    std::vector<std::string> refs{"for-each-ref", "--sort=-committerdate", "--format=%(refname:short)"};
    for (const auto& c : candidates) {
        refs.push_back("refs/heads/" + c);
        refs.push_back("refs/heads/" + c + "-[0-9]*");
    }
    auto family = co_await git_output(job, repository, refs);
    if (!family) co_return fail(std::move(family.error()));
    std::vector<std::string> list{"worktree", "list", "--porcelain"};
    auto worktrees = co_await git_output(job, repository, std::move(list));
    if (!worktrees) co_return fail(std::move(worktrees.error()));
    std::set<std::string> busy;
    constexpr std::string_view kBranchLine = "branch refs/heads/";
    for (const auto& line : lines_of(*worktrees))
        if (line.starts_with(kBranchLine)) busy.insert(line.substr(kBranchLine.size()));
    std::optional<std::string> found;
    for (const auto& line : lines_of(*family)) {
        std::string name(core::text::trim(line));
        if (name.empty() || busy.contains(name)) continue;
        if (std::ranges::any_of(candidates, [&](const auto& c) { return git::workspace::is_branch_of(name, c); })) {
            found = name;
            break;
        }
    }

    Result<void> added;
    if (!workspace.create && found) {
        std::vector<std::string> add{"worktree", "add", "--no-checkout", tmp.string(), *found};
        added = co_await run_git(job, repository, std::move(add));
    } else {
        std::string base = workspace.base_branch.value_or("main");
        if (auto ok = git_names::validate_git_ref(base); !ok) co_return fail(std::move(ok.error()));
        if (!git::workspace::fetched_recently(repository, base)) {
            std::vector<std::string> fetch{"fetch", "origin", base};
            auto fetched = co_await run_git(job, repository, std::move(fetch));
            if (!fetched) co_return fetched;
            git::workspace::mark_fetched(repository, base);
        }
        auto name = co_await git::workspace::unused_branch_name(job, repository, branch);
        std::vector<std::string> add{"worktree", "add", "--no-checkout", "-b", name, tmp.string(), "origin/" + base};
        added = co_await run_git(job, repository, std::move(add));
    }
    if (!added) co_return added;
    // Named, not braced lists in the awaited calls: g++ 12 cannot keep those lists in the frame.
    std::vector<std::string> reset{"reset", "--hard", "--quiet"};
    if (auto filled = co_await run_git(job, tmp, std::move(reset)); !filled) co_return filled;
    std::vector<std::string> move{"worktree", "move", tmp.string(), path.string()};
    co_return co_await run_git(job, repository, std::move(move));
}

}  // namespace

core::Task<Result<fs::path>> prepare_workspace(const cli::JobContext& job, fs::path root,
                                               runners::RunnerWorkspace workspace) {
    auto folders = root / "workspaces";
    auto path = co_await core::blocking([&]() -> Result<fs::path> {
        auto relative = NUBO_TRY(validated_relative_path(workspace.key));
        NUBO_TRY(ensure_contained(folders, folders / relative));
        return folders / relative;
    });
    if (!path) co_return fail(std::move(path.error()));
    if (!workspace.repo)
        co_return co_await core::blocking([&] { return secure_create_dir(folders, path->lexically_relative(folders), DirAccess::job_group); });

    auto repo = git_names::validate_repo(*workspace.repo);
    if (!repo) co_return fail(std::move(repo.error()));
    // An existing workspace is used as it is: its repository is not even looked up.
    std::error_code ec;
    if (!fs::exists(*path, ec)) {
        auto repository = co_await repository_path(job, root, *workspace.repo);
        if (!repository) co_return fail(std::move(repository.error()));
        auto built = co_await build_worktree(job, *repository, *path, workspace);
        if (!built) co_return fail(std::move(built.error()));
    }
    co_return co_await core::blocking([&] { return canonical_contained(folders, *path); });
}

std::string compose_project_name(std::string_view key) {
    std::string name;
    for (unsigned char c : key) {
        if ((c & 0xC0) == 0x80) continue;  // a character's later bytes: one "-" per character
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        name += kept ? static_cast<char>(c) : '-';
    }
    auto first = name.find_first_not_of('-');
    if (first == std::string::npos) return "world-";
    return "world-" + name.substr(first, name.find_last_not_of('-') - first + 1);
}

}  // namespace nubo::remote_runner::workspaces
