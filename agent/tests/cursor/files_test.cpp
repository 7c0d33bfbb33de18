// What a Cursor Agent run places for the program, and how it is put back.
#include "agent/src/cursor/files.hpp"
#include "agent/src/cursor/run.hpp"

#include "agent/src/cli/dispatch.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace nubo::cursor {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

std::vector<std::filesystem::path> plugin_roots() {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (e.path().filename().string().starts_with("nubo-cursor-plugin-")) out.push_back(e.path());
    return out;
}

TEST(CursorFiles, ServerNames) {
    EXPECT_EQ(mcp_server_names(R"({"mcpServers":{"world":{},"b":{}}})"), (std::vector<std::string>{"b", "world"}));
    EXPECT_TRUE(mcp_server_names("not json").empty());
    EXPECT_TRUE(mcp_server_names(R"({"mcpServers":[]})").empty());

    TempDir home, workspace;
    home.write(".cursor/mcp.json", R"({"mcpServers":{"linear":{},"github":{}}})");
    workspace.write(".cursor/mcp.json", R"({"mcpServers":{"github":{},"db":{}}})");
    ScopedEnv h("HOME", home.path().string());
    EXPECT_EQ(host_servers(workspace.path()), (std::vector<std::string>{"db", "github", "linear"}));
}

// Each test has a temporary folder of its own, so that another test's plugin cannot be taken for
// one this test left behind.
struct OwnTemp {
    TempDir dir;
    ScopedEnv tmpdir{"TMPDIR", dir.path().string()};
};

TEST(CursorFiles, PluginIsOwnerOnlyAndGoesWithTheRun) {
    OwnTemp temp;
    auto before = plugin_roots();
    std::filesystem::path root;
    {
        auto plugin = write_mcp_plugin(R"({"mcpServers":{"world":{}}})");
        ASSERT_TRUE(plugin) << plugin.error().what();
        root = plugin->root();
        EXPECT_EQ(mode_of(root), 0700u);
        EXPECT_EQ(mode_of(plugin->folder()), 0700u);
        auto manifest = read(plugin->folder() / ".cursor-plugin/plugin.json");
        EXPECT_TRUE(manifest.starts_with("{\"name\":\"world-run-")) << manifest;
        EXPECT_TRUE(manifest.ends_with("\",\"mcpServers\":\".mcp.json\"}")) << manifest;
        EXPECT_EQ(read(plugin->folder() / ".mcp.json"), R"({"mcpServers":{"world":{}}})");
        EXPECT_EQ(mode_of(plugin->folder() / ".mcp.json"), 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(root));

    TempDir dir;
    dir.write("taken", "x");
    auto refused = write_private_file(dir / "taken", "y");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().what().starts_with("Failed to create Cursor plugin file: " + (dir / "taken").string()));
    EXPECT_EQ(read(dir / "taken"), "x") << "never written through something already there";
    EXPECT_EQ(plugin_roots(), before);
}

TEST(CursorFiles, ProjectPermissionsArePutBackAsTheyWere) {
    ScopedEnv root("WORLD_RUNNER_ROOT", "/runner");
    TempDir workspace;
    auto cli_json = workspace / ".cursor/cli.json";
    workspace.write(".cursor/cli.json", R"j({"zeta":1,"permissions":{"deny":["Mcp(linear:*)"]}})j");
    std::filesystem::permissions(cli_json, std::filesystem::perms(0644));
    auto earlier = read(cli_json);
    {
        auto guard = testing::run_task(permit_mcp_tools({}, workspace.path(), {"linear", "github"}, {"world"}));
        ASSERT_TRUE(guard) << guard.error().what();
        auto doc = nlohmann::json::parse(read(cli_json));
        auto deny = doc["permissions"]["deny"];
        EXPECT_EQ(deny[0], "Mcp(linear:*)");
        EXPECT_EQ(deny[1], "Mcp(github:*)") << "an entry already there is not added twice";
        EXPECT_NE(std::find(deny.begin(), deny.end(), "Read(/runner/leases/**)"), deny.end());
        EXPECT_EQ(doc["permissions"]["allow"], nlohmann::json::array({"Mcp(plugin-nubo-world-world:*)"}));
        EXPECT_EQ(doc["zeta"], 1);
    }
    EXPECT_EQ(read(cli_json), earlier);
    EXPECT_EQ(mode_of(cli_json), 0644u);

    // A project without Cursor settings gets none left behind.
    TempDir fresh;
    {
        auto guard = testing::run_task(permit_mcp_tools({}, fresh.path(), {}, {"world"}));
        ASSERT_TRUE(guard);
        EXPECT_TRUE(std::filesystem::exists(fresh / ".cursor/cli.json"));
    }
    EXPECT_FALSE(std::filesystem::exists(fresh / ".cursor"));

    TempDir broken;
    broken.write(".cursor/cli.json", R"({"permissions":"all"})");
    auto refused = testing::run_task(permit_mcp_tools({}, broken.path(), {}, {}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().what(), "Cursor project permissions.permissions must be a JSON object");
    EXPECT_EQ(read(broken / ".cursor/cli.json"), R"({"permissions":"all"})");
}

TEST(CursorFiles, NewProjectFilesAreHiddenFromGit) {
    TempDir repo;
    core::process::Command init("git", {"init", "-q", repo.path().string()});
    ASSERT_TRUE(core::process::run(init).value().success());
    std::filesystem::create_directories(repo / "web");
    testing::run_task(hide_from_git_as({}, repo / "web", "cli.json"));
    testing::run_task(hide_from_git_as({}, repo / "web", "cli.json"));
    testing::run_task(hide_from_git_as({}, repo.path(), "sandbox.json"));
    EXPECT_TRUE(read(repo / ".git/info/exclude").ends_with("\n/web/.cursor/cli.json\n/.cursor/sandbox.json\n"))
        << read(repo / ".git/info/exclude");
}

TEST(CursorFiles, ARunLeavesNothingBehindWhenTheProgramCannotRun) {
    OwnTemp temp;
    TempDir workspace;
    auto before = plugin_roots();
    cli::CliOptions o;
    o.workspace = workspace.path();
    o.model = "m";
    o.mcp_config = R"({"mcpServers":{"world":{}}})";
    auto r = testing::run_task(cli::dispatch(o, "cursor"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), "Cursor Agent runs are not part of this build of nubo-agent yet");
    EXPECT_EQ(plugin_roots(), before);
    EXPECT_FALSE(std::filesystem::exists(workspace / ".cursor"));
}

}  // namespace
}  // namespace nubo::cursor
