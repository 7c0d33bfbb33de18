// Private temporary folders and their marks, socket places, and the paths jobs may not read.
#include "agent/src/cli/private_paths.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace nubo::cli {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(PrivatePaths, RootAndNames) {
    ScopedEnv none("NUBO_PRIVATE_TEMP_ROOT", std::nullopt), older("MIREL_PRIVATE_TEMP_ROOT", std::nullopt);
    EXPECT_EQ(private_temp_root_for("/tmp", 501), "/tmp");                        // 4 + 3 + 28 < 45
    EXPECT_EQ(private_temp_root_for("/var/t", 1000000), "/var/t");                // 6 + 7 + 28 = 41
    EXPECT_EQ(private_temp_root_for("/var/folders/zz/abcdefghijklmnop/T", 501), "/tmp");
    {
        ScopedEnv set("MIREL_PRIVATE_TEMP_ROOT", "/srv/private");
        EXPECT_EQ(private_temp_root_for("/tmp", 0), "/srv/private");
    }
    auto id = core::parse_uuid("ABCDEF01-2345-4678-9ABC-DEF012345678").value();
    EXPECT_EQ(quest_temp_name(id), "nubo-q-abcdef012345");
    EXPECT_EQ(session_temp_name(id), "nubo-s-abcdef012345");
}

TEST(PrivatePaths, QuestPlace) {
    auto id = core::parse_uuid("fedcba98-7654-4321-8fed-cba987654321").value();
    std::string q = core::to_string(id);
    struct Case {
        std::string path;
        std::optional<QuestPlace> want;
    } cases[] = {
        {"/r/workspaces/tasks/" + q + "/app", QuestPlace{id, "/r"}},
        {"/r/tasks/" + q, QuestPlace{id, "/r"}},
        {"/r/tasks/notes/tasks/" + q + "/x", QuestPlace{id, "/r/tasks/notes"}},
        {"/r/tasks/notes", std::nullopt},
        {"/r/workspaces/" + q, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(quest_place(c.path), c.want) << c.path;
}

TEST(PrivatePaths, PrivateFoldersAndOwnerMarks) {
    TempDir base;
    auto folder = base / "a/b/nubo-s-0123456789ab";
    ASSERT_TRUE(ensure_private_dir(folder));
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_TRUE(ensure_private_dir(folder)) << "an own folder is made owner-only again";
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(folder, base / "link");
    EXPECT_FALSE(ensure_private_dir(base / "link"));
    base.write("file", "");
    EXPECT_FALSE(ensure_private_dir(base / "file"));

    auto id = core::parse_uuid("01234567-89ab-4def-8123-456789abcdef").value();
    EXPECT_EQ(private_temp_owner(folder), std::nullopt);
    ASSERT_TRUE(mark_private_temp_owner(folder, id, "/runner"));
    ASSERT_TRUE(mark_private_temp_owner(folder, id, "/elsewhere")) << "an existing mark is kept";
    EXPECT_EQ(private_temp_owner(folder), (TempOwner{id, "/runner"}));
    auto other = base / "nubo-s-ffffffffffff";
    ASSERT_TRUE(ensure_private_dir(other));
    std::filesystem::copy_file(folder / ".nubo-owner", other / ".nubo-owner");
    EXPECT_EQ(private_temp_owner(other), std::nullopt) << "a mark whose id does not name its folder";
}

TEST(PrivatePaths, SocketPlaces) {
    TempDir base;
    std::string hundred = "/" + std::string(94, 'a') + ".sock";
    ASSERT_EQ(hundred.size(), 100u);
    EXPECT_EQ(socket_path(hundred).value(), hundred);
    auto longer = socket_path("/" + std::string(94, 'a') + "/b.sock").value();
    EXPECT_EQ(longer.filename(), "b.sock");
    EXPECT_TRUE(longer.parent_path().filename().string().starts_with("nubo-"));
    auto spaced = socket_path("/tmp/a b/x.sock").value();
    EXPECT_EQ(spaced.filename(), "x.sock");
    EXPECT_NE(spaced.parent_path(), std::filesystem::path("/tmp/a b"));
    EXPECT_EQ(socket_path("/tmp/a b/x.sock").value(), spaced) << "the same place every time";

    auto link = base / "link";
    std::filesystem::create_symlink(base.path(), link);
    EXPECT_EQ(both_spellings(link / "missing"),
              (std::vector<std::filesystem::path>{link / "missing", std::filesystem::canonical(base.path()) / "missing"}));
    auto too_long = socket_path("/" + std::string(95, 'a') + ".sock");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().what(), "no short enough place for the socket /" + std::string(95, 'a') + ".sock");
    EXPECT_EQ(both_spellings("/nonexistent/x/y"), (std::vector<std::filesystem::path>{"/nonexistent/x/y"}));
}

TEST(PrivatePaths, DevicePrivatePathsFile) {
    TempDir home;
    auto file = home / ".config/nubo/runner-private-paths.json";
    EXPECT_EQ(read_device_private_paths(home.path()).value(), std::vector<std::filesystem::path>{}) << "no file";

    struct Case {
        std::string text;
        mode_t mode;
        std::string error;
    } cases[] = {
        {R"(["/srv/secret"])", 0644, "device private paths must be a private owner file"},
        {R"(["relative/path"])", 0600, "device private paths must be absolute"},
        {"[\"/a\",\n 7]", 0600, "invalid device private paths at line 2 column 2"},
        {"[\"/a\"", 0600, "invalid device private paths at line 1 column 6"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        home.write(".config/nubo/runner-private-paths.json", c.text);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        auto r = read_device_private_paths(home.path());
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().what(), c.error) << c.text;
    }

    std::filesystem::remove(file);
    home.write(".config/nubo/runner-private-paths.json", R"(["/srv/secret", "/srv/secret"])");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    auto list = read_device_private_paths(home.path()).value();
    EXPECT_EQ(list, (std::vector<std::filesystem::path>{"/srv/secret", file})) << "sorted, once each";

    std::filesystem::rename(file, home / "real.json");
    std::filesystem::create_symlink(home / "real.json", file);
    EXPECT_FALSE(read_device_private_paths(home.path())) << "a link is not the owner's file";
}

TEST(PrivatePaths, RunnerPrivatePaths) {
    ScopedEnv root("WORLD_RUNNER_ROOT", "/runner"), home("HOME", "/home/anna");
    auto paths = runner_private_paths();
    for (const char* p : {"/runner/leases", "/runner/identity", "/runner/mcp-auth",
                          "/home/anna/Library/Application Support/dev.wezo.nubo/local.json", "/home/anna/Library/Logs/Nubo"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), std::filesystem::path(p)), paths.end()) << p;
    EXPECT_NE(std::find(paths.begin(), paths.end(), outside_approved_dir().value()), paths.end());
}

TEST(PrivatePaths, StaleRunFilesAndShortPaths) {
    TempDir temp;
    temp.write("nubo-claude-mcp-old.json", "{}");
    std::filesystem::create_directories(temp / "mirel-omp-old/inside");
    temp.write("nubo-opencode-new/opencode.json", "{}");
    temp.write("keep-old.json", "{}");
    for (const char* name : {"nubo-claude-mcp-old.json", "mirel-omp-old", "keep-old.json"}) {
        struct timeval times[2] = {{1, 0}, {1, 0}};
        ASSERT_EQ(::lutimes((temp / name).c_str(), times), 0);
    }
    EXPECT_EQ(sweep_stale_run_files_in(temp.path(), std::chrono::hours(24)), 2u);
    EXPECT_TRUE(std::filesystem::exists(temp / "nubo-opencode-new"));
    EXPECT_TRUE(std::filesystem::exists(temp / "keep-old.json"));

    EXPECT_EQ(shorten_path("a/b/c/d"), "…/b/c/d");
    EXPECT_EQ(shorten_path("a/b"), "a/b");
    EXPECT_EQ(shorten_path("/a/b/c/d.rs"), "…/b/c/d.rs");
}

}  // namespace
}  // namespace nubo::cli
