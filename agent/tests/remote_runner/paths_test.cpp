// Names from jobs made into paths: keys and file names checked, folders made one opened level at a
// time, and links planted by a job refused wherever the runner would follow them.
#include "agent/src/remote_runner/paths.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace nubo::remote_runner {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error().what(); }

TEST(RunnerPaths, WorkspaceKeysAreShortRelativePathsOfPlainNames) {
    for (std::string_view good : {"a", "a/b", "a\\b", "tasks/0f0e/x", "1/2/3/4/5/6/7/8"}) {
        auto path = validated_relative_path(good);
        ASSERT_TRUE(path) << good;
        EXPECT_EQ(path->string(), good);
    }
    for (std::string_view bad : {"", "/a", "a/", "a//b", "./a", "a/../b", "a\\..\\b", "..", "1/2/3/4/5/6/7/8/9"}) {
        EXPECT_EQ(error_of(validated_relative_path(bad)), "invalid workspace key") << bad;
    }
    EXPECT_TRUE(validated_relative_path(std::string(240, 'k')));
    EXPECT_FALSE(validated_relative_path(std::string(241, 'k')));
}

TEST(RunnerPaths, FileNamesAreTrimmedSingleNames) {
    EXPECT_EQ(validated_file_name("  notes.md \t"), "notes.md");
    EXPECT_EQ(validated_file_name(std::string(120, 'n')), std::string(120, 'n'));
    for (const std::string& bad : std::vector<std::string>{"..", ".", "a/b", "a\\b", "", "   ", std::string(121, 'n')}) {
        EXPECT_EQ(error_of(validated_file_name(bad)), "invalid file name") << bad;
    }
}

TEST(RunnerPaths, FoldersAreMadeLevelByLevelAndLinksOnTheWayAreRefused) {
    testing::TempDir root;
    testing::ScopedEnv no_job_user("WORLD_RUNNER_JOB_UID", std::nullopt);
    auto made = secure_create_dir(root.path(), "a/b", DirAccess::job_group);
    ASSERT_TRUE(made) << made.error().what();
    EXPECT_EQ(*made, fs::canonical(root.path()) / "a" / "b");
    EXPECT_EQ(secure_create_dir(root.path(), "a/b", DirAccess::job_group), made);

    auto secret = secure_create_dir(root.path(), "p/q", DirAccess::private_to_job);
    ASSERT_TRUE(secret);
    EXPECT_EQ(mode_of(*secret), 0700u);

    testing::TempDir outside;
    fs::create_symlink(outside.path(), root.path() / "link");
    fs::create_symlink(root.path() / "a", root.path() / "inner");
    std::ofstream(root.path() / "file") << "x";
    struct Case {
        fs::path relative;
        std::string error;
    };
    for (const auto& c : {Case{"link/x", "runner path contains a symlink"}, Case{"inner/x", "runner path contains a symlink"},
                          Case{"file/x", "runner path is not a directory"}, Case{"../x", "invalid runner path"},
                          Case{"/etc", "invalid runner path"}}) {
        EXPECT_EQ(error_of(secure_create_dir(root.path(), c.relative, DirAccess::plain)), c.error) << c.relative;
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(RunnerPaths, ContainmentIsJudgedOnComponentsAndLinks) {
    testing::TempDir root;
    testing::ScopedEnv no_job_user("WORLD_RUNNER_JOB_UID", std::nullopt);
    EXPECT_TRUE(ensure_contained(root.path(), root.path() / "x" / "y"));
    EXPECT_TRUE(fs::is_directory(root.path() / "x"));
    fs::create_symlink(root.path(), root.path() / "x" / "y");
    EXPECT_EQ(error_of(ensure_contained(root.path(), root.path() / "x" / "y")), "workspace path contains a symlink");
    EXPECT_EQ(error_of(ensure_contained(root.path() / "x", root.path() / "xy")), "workspace path escapes runner root");

    testing::TempDir outside;
    fs::create_symlink(outside.path(), root.path() / "away");
    EXPECT_EQ(error_of(canonical_contained(root.path(), root.path() / "away")), "workspace path escapes runner root");
    EXPECT_EQ(canonical_contained(root.path(), root.path() / "x"), fs::canonical(root.path() / "x"));
}

TEST(RunnerPaths, FilesAreWrittenOnlyAsPlainFilesOfTheFolder) {
    testing::TempDir root;
    testing::ScopedEnv no_job_user("WORLD_RUNNER_JOB_UID", std::nullopt);
    auto path = write_file_below(root.path(), "up/run", "a.txt", "first", DirAccess::private_to_job);
    ASSERT_TRUE(path) << path.error().what();
    EXPECT_EQ(mode_of(*path), 0600u);
    EXPECT_TRUE(write_file_below(root.path(), "up/run", "a.txt", "2", DirAccess::private_to_job));
    std::ifstream in(*path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "2");

    testing::TempDir outside;
    fs::create_symlink(outside.path() / "target", root.path() / "up" / "run" / "b.txt");
    EXPECT_EQ(error_of(write_file_below(root.path(), "up/run", "b.txt", "x", DirAccess::plain)),
              "runner path contains a symlink");
    ASSERT_EQ(::mkfifo((root.path() / "up" / "run" / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(write_file_below(root.path(), "up/run", "pipe", "x", DirAccess::plain));
    EXPECT_FALSE(fs::exists(outside.path() / "target"));
    EXPECT_EQ(error_of(write_file_below(root.path(), "up/run", "../c", "x", DirAccess::plain)), "invalid file name");
}

}  // namespace
}  // namespace nubo::remote_runner
