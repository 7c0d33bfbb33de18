// Workspaces: plain folders, worktrees of a mapped checkout on reused or new branches, and
// clones that leave nothing behind when they fail.
#include "agent/src/git/workspace/branches.hpp"
#include "agent/src/remote_runner/workspaces/git.hpp"
#include "agent/src/remote_runner/workspaces/prepare.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"
#include "core/text.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace nubo::remote_runner::workspaces {
namespace {

namespace fs = std::filesystem;
using nubo::testing::run_task;
using nubo::testing::ScopedEnv;

void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string head_branch(const fs::path& worktree) {
    auto out = run_task(git_output({}, worktree, {"rev-parse", "--abbrev-ref", "HEAD"}));
    return out ? std::string(core::text::trim(*out)) : out.error().what();
}

// A runner root, an origin with one commit on main, a checkout of it, and a `git` first on PATH
// that records each call before running the real one.
struct World {
    nubo::testing::TempDir dir;
    fs::path root = dir.path() / "runner";
    fs::path checkout = dir.path() / "app";
    fs::path calls = dir.path() / "calls";
    std::optional<ScopedEnv> path, repos;

    World() {
        fs::create_directories(root / "workspaces");
        fs::create_directories(root / "repos");
        auto origin = dir.path() / "origin.git";
        std::string g = "git -c user.name=t -c user.email=t@t -c init.defaultBranch=main ";
        sh(g + "init -q --bare " + origin.string());
        sh(g + "clone -q " + origin.string() + " " + checkout.string() + " 2>/dev/null");
        sh("cd " + checkout.string() + " && echo hi > f && " + g + "add f && " + g + "commit -qm one && " + g +
           "push -q origin main 2>/dev/null && " + g + "fetch -q origin");
        fs::create_directories(dir.path() / "bin");
        std::ofstream(dir.path() / "bin" / "git") << "#!/bin/sh\necho \"$*\" >> " << calls.string() << "\nexec /usr/bin/git \"$@\"\n";
        fs::permissions(dir.path() / "bin" / "git", fs::perms::owner_all);
        path.emplace("PATH", (dir.path() / "bin").string() + ":" + std::getenv("PATH"));
        repos.emplace("WORLD_RUNNER_REPOSITORIES", R"({"acme/app":")" + checkout.string() + R"("})");
    }

    Result<fs::path> prepare(runners::RunnerWorkspace w) { return run_task(prepare_workspace({}, root, std::move(w))); }
    void branch(const std::string& name) { sh("git -C " + checkout.string() + " branch -q " + name + " main"); }
};

runners::RunnerWorkspace with_repo(std::string key, std::optional<std::string> branch, bool create = false) {
    runners::RunnerWorkspace w;
    w.key = std::move(key);
    w.repo = "acme/app";
    w.branch = std::move(branch);
    w.create = create;
    return w;
}

TEST(Workspaces, APlainFolderStartsNoGitAndAWorktreeIsMadeOnceOnTheJobsBranch) {
    World world;
    runners::RunnerWorkspace plain;
    plain.key = "a/b";
    ASSERT_EQ(world.prepare(plain).value(), fs::canonical(world.root) / "workspaces" / "a" / "b");
    EXPECT_FALSE(fs::exists(world.calls));

    world.branch("x");
    auto made = world.prepare(with_repo("quests/q1", "x"));
    ASSERT_TRUE(made) << made.error().what();
    EXPECT_EQ(*made, fs::canonical(world.root) / "workspaces" / "quests" / "q1");
    EXPECT_EQ(head_branch(*made), "x");
    EXPECT_EQ(read(*made / "f"), "hi\n");

    fs::remove(world.calls);
    EXPECT_EQ(world.prepare(with_repo("quests/q1", "other")).value(), *made);
    EXPECT_FALSE(fs::exists(world.calls)) << read(world.calls);
}

TEST(Workspaces, AFreeBranchOfTheFamilyIsReusedAndCreateCutsTheNextFreeName) {
    World world;
    world.branch("x-1a2b3c4d");
    world.branch("x-1a2b3c4d-2");
    // x-1a2b3c4d is busy in another worktree, so its free sibling is taken.
    ASSERT_TRUE(world.prepare(with_repo("q/busy", "x-1a2b3c4d")));
    EXPECT_EQ(head_branch(world.root / "workspaces" / "q" / "busy"), "x-1a2b3c4d");
    ASSERT_TRUE(world.prepare(with_repo("q/free", "x-1a2b3c4d")));
    EXPECT_EQ(head_branch(world.root / "workspaces" / "q" / "free"), "x-1a2b3c4d-2");
    // The older name of the branch counts as its family.
    world.branch("feature");
    ASSERT_TRUE(world.prepare(with_repo("q/legacy", "feature-0badcafe")));
    EXPECT_EQ(head_branch(world.root / "workspaces" / "q" / "legacy"), "feature");

    // Fetching from a local origin is refused to workspace git, so a recent fetch is recorded.
    git::workspace::mark_fetched(fs::canonical(world.checkout), "main");
    ASSERT_TRUE(world.prepare(with_repo("q/new", "x-1a2b3c4d", true)));
    EXPECT_EQ(head_branch(world.root / "workspaces" / "q" / "new"), "x-1a2b3c4d-3");

    struct Case {
        runners::RunnerWorkspace workspace;
        std::string error;
    };
    auto no_branch = with_repo("q/none", std::nullopt);
    auto bad_repo = with_repo("q/bad", "x");
    bad_repo.repo = "acme";
    auto bad_base = with_repo("q/base", "y", true);
    bad_base.base_branch = "-main";
    for (const auto& c : {Case{no_branch, "workspace branch is required"},
                          Case{bad_repo, "repository must be an owner/name GitHub repository"},
                          Case{bad_base, "invalid Git ref"}}) {
        auto got = world.prepare(c.workspace);
        EXPECT_EQ(got ? std::string("<ok>") : got.error().what(), c.error) << c.workspace.key;
        EXPECT_FALSE(fs::exists(world.root / "workspaces" / c.workspace.key));
    }
}

TEST(Workspaces, GitFailuresNameTheCommandAndAMappedFolderMustBeARepository) {
    World world;
    auto fetched = run_task(run_git({}, world.checkout, {"fetch", "origin", "no-such-branch"}));
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().what().starts_with("git fetch origin no-such-branch failed: ")) << fetched.error().what();
    EXPECT_FALSE(fetched.error().what().ends_with("\n"));

    ScopedEnv plain_folder("WORLD_RUNNER_REPOSITORIES", R"({"acme/app":")" + world.root.string() + R"("})");
    auto got = run_task(repository_path({}, world.root, "acme/app"));
    EXPECT_EQ(got ? std::string("<ok>") : got.error().what(), "selected repository is not a Git repository");
}

TEST(Workspaces, AFailedCloneLeavesNothingSoTheNextJobClonesAgain) {
    World world;
    ScopedEnv unmapped("WORLD_RUNNER_REPOSITORIES", "not json");
    ScopedEnv site("WORLD_RUNNER_GITHUB_URL", "https://127.0.0.1:1/");
    EXPECT_EQ(clone_address("acme/app"), "https://127.0.0.1:1/acme/app.git");
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto got = run_task(repository_path({}, world.root, "acme/app"));
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().what().starts_with("git clone -- https://127.0.0.1:1/acme/app.git ")) << got.error().what();
        EXPECT_TRUE(fs::is_empty(world.root / "repos" / "acme"));
    }
}

TEST(Workspaces, JobsThatNeedTheSameCloneAtOnceCloneItOnce) {
    World world;
    ScopedEnv unmapped("WORLD_RUNNER_REPOSITORIES", std::nullopt);
    // A git whose clone takes a while and makes an empty repository where it was asked to.
    std::ofstream(world.dir.path() / "bin" / "git")
        << "#!/bin/sh\ncase \" $* \" in *\" clone \"*) echo clone >> " << world.calls.string()
        << "; for last; do :; done; sleep 0.3; exec /usr/bin/git init -q \"$last\";; esac\nexec /usr/bin/git \"$@\"\n";
    Result<fs::path> first = fail("not run"), second = fail("not run");
    run_task([&]() -> core::Task<void> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto one = [&]() -> core::Task<void> { first = co_await repository_path({}, world.root, "acme/app"); };
        auto two = [&]() -> core::Task<void> { second = co_await repository_path({}, world.root, "acme/app"); };
        co_await (one() && two());
    }());
    ASSERT_TRUE(first) << first.error().what();
    ASSERT_TRUE(second) << second.error().what();
    EXPECT_EQ(*first, world.root / "repos" / "acme" / "app");
    EXPECT_EQ(read(world.calls), "clone\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(world.root / "repos" / "acme"), fs::directory_iterator()), 1);

    // The clone's commits lose the co-author lines that agents add, unless nothing else is left.
    auto hooks = run_task(git_output({}, *first, {"config", "--local", "core.hooksPath"}));
    ASSERT_TRUE(hooks) << hooks.error().what();
    auto hook = fs::path(std::string(core::text::trim(*hooks))) / "commit-msg";
    struct Case {
        std::string message, kept;
    };
    for (const auto& c : {Case{"Fix it\n\n  Co-Authored-By: Bot <b@x>\nco-authored-by: a\n", "Fix it\n\n"},
                          Case{"Co-authored-by: only\n", "Co-authored-by: only\n"}}) {
        auto message = world.dir.path() / "MSG";
        std::ofstream(message) << c.message;
        sh(hook.string() + " " + message.string());
        EXPECT_EQ(read(message), c.kept);
    }
}

TEST(Workspaces, BranchFamiliesAndOlderNames) {
    struct Case {
        std::string name, candidate;
        bool of;
    };
    for (const auto& c : {Case{"x", "x", true}, Case{"x-12", "x", true}, Case{"x-123", "x", true},
                          Case{"x-1234", "x", false}, Case{"x-", "x", false}, Case{"x-1a", "x", false},
                          Case{"xy-1", "x", false}})
        EXPECT_EQ(git::workspace::is_branch_of(c.name, c.candidate), c.of) << c.name;
    EXPECT_EQ(git::workspace::legacy_branch("feature-1A2b3c4d"), "feature");
    EXPECT_EQ(git::workspace::legacy_branch("a/feature-1a2b3c4d"), std::nullopt);
    EXPECT_EQ(git::workspace::legacy_branch("feature-1a2b3c4"), std::nullopt);
    EXPECT_EQ(git::workspace::legacy_branch("feature-1a2b3c4g"), std::nullopt);
}

}  // namespace
}  // namespace nubo::remote_runner::workspaces
