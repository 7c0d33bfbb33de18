// The world worker's settings from the environment, the configuration file and the skills
// folder beside it.
#include "agent/src/config/config.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <unistd.h>

namespace nubo::config {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// The variables from_env reads, cleared for a test and set where it says.
struct Environment {
    std::optional<ScopedEnv> config_path;
    ScopedEnv repos, workspaces, signing_key, allowed, database, token;
    explicit Environment(std::string path)
        : repos("REPOS_DIR", std::nullopt),
          workspaces("WORKSPACES_DIR", std::nullopt),
          signing_key("GIT_SIGNING_KEY", std::nullopt),
          allowed("GIT_ALLOWED_SIGNERS", std::nullopt),
          database("DATABASE_URL", "postgres://db/world"),
          token("GITHUB_TOKEN", std::nullopt) {
        use(std::move(path));
    }
    void use(std::string path) {
        config_path.reset();
        config_path.emplace("CONFIG_PATH", std::move(path));
    }
};

TEST(Config, WithoutAFileWarnsOnceAndTakesTheDefaults) {
    TempDir dir;
    for (auto path : {(dir / "missing.yaml").string(), dir.path().string()}) {
        Environment env(path);
        LogCapture log{std::string(kLogTarget)};
        auto config = Config::from_env();
        ASSERT_TRUE(config) << config.error().what();
        auto warned = log.with_message("Config file not found at " + path + ", using defaults (repos/schedules from DB)");
        EXPECT_EQ(warned.size(), 1u) << path;
        EXPECT_TRUE(config->backends.empty());
        EXPECT_TRUE(config->repos.empty());
        EXPECT_EQ(config->repos_dir, "/workspace");
        EXPECT_EQ(config->workspaces_dir, "/workspace/.workspaces");
        EXPECT_EQ(config->database_url, "postgres://db/world");
        EXPECT_EQ(config->github_token, "");
    }
}

TEST(Config, JoinsTheWorkspacesFolderToTheReposFolder) {
    TempDir dir;
    Environment env((dir / "none.yaml").string());
    for (auto repos : {"/srv/repos", "/srv/repos/"}) {
        ScopedEnv set("REPOS_DIR", repos);
        EXPECT_EQ(Config::from_env()->workspaces_dir, "/srv/repos/.workspaces") << repos;
    }
    ScopedEnv set("WORKSPACES_DIR", "/elsewhere");
    EXPECT_EQ(Config::from_env()->workspaces_dir, "/elsewhere");
}

TEST(Config, FileErrorsComeBeforeTheMissingDatabase) {
    TempDir dir;
    Environment env(dir.write("config.yaml", "repos:\n  - repo: a\n    branch: x\n    branch: y\n"));
    ScopedEnv no_database("DATABASE_URL", std::nullopt);
    auto config = Config::from_env();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().context().front(), "Failed to parse config file: " + (dir / "config.yaml").string());
    EXPECT_NE(config.error().what().find("duplicate key \"branch\""), std::string::npos);

    env.use(dir.write("ok.yaml", "repos: []\n"));
    config = Config::from_env();
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().context().front(), "DATABASE_URL is required");

    std::filesystem::permissions(dir / "ok.yaml", std::filesystem::perms::none);
    if (::geteuid() != 0) {
        EXPECT_NE(Config::from_env().error().what().find("Failed to read config file: "), std::string::npos);
    }
}

TEST(Config, MergesTheSkillsFolderAfterTheFileSkills) {
    TempDir dir;
    Environment env(dir.write("etc/config.yaml", "skills:\n  - name: deploy\n    description: from the file\n"));
    dir.write("etc/skills/deploy.md", "---\ndescription: from the folder\n---\n");
    dir.write("etc/skills/review.md", "Look closely");
    dir.write("etc/skills/notes.MD", "upper case extension");
    dir.write("etc/skills/notes.txt", "not markdown");
    dir.write("etc/skills/broken.md", "------\n");
    auto config = Config::from_env();
    ASSERT_TRUE(config) << config.error().what();
    ASSERT_EQ(config->skills.size(), 2u);
    EXPECT_EQ(config->skills[0].description, "from the file");
    EXPECT_EQ(config->skills[1], (Skill{"review", "", std::nullopt, "Look closely"}));
}

TEST(Config, FillsToolServerPlaceholdersOrHoldsTheServerBack) {
    ScopedEnv a("TOKEN_A", std::nullopt), b("TOKEN_B", "  "), c("TOKEN_C", " value ");
    std::vector<McpServer> servers = {
        {.name = "unset", .env = {{"A", "${TOKEN_A}"}, {"B", "${TOKEN_B}"}}},
        {.name = "empty name", .env = {{"E", "${}"}}},
        {.name = "filled", .args = {"${TOKEN_C}"}, .env = {{"C", "${TOKEN_C}"}, {"D", "x${TOKEN_C}"}, {"F", "${"}}},
    };
    LogCapture log{std::string(kLogTarget)};
    auto kept = with_environment(servers);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].env, (std::map<std::string, std::string>{{"C", " value "}, {"D", "x${TOKEN_C}"}, {"F", "${"}}));
    EXPECT_EQ(kept[0].args, std::vector<std::string>{"${TOKEN_C}"});
    auto skipped = log.with_message("Skipping MCP server until its environment is set");
    ASSERT_EQ(skipped.size(), 2u);
    EXPECT_EQ(skipped[0].fields.at("server"), "unset");
    EXPECT_EQ(skipped[0].fields.at("missing"), "TOKEN_A, TOKEN_B");
    EXPECT_EQ(skipped[1].fields.at("missing"), "");
}

TEST(Config, SigningComesFromTheFileThenTheEnvironmentThenTheFolder) {
    TempDir dir;
    Environment env(dir.write("config.yaml", "signing:\n  ssh_key_path: /from/file\n"));
    ScopedEnv key("GIT_SIGNING_KEY", "/from/env"), allowed("GIT_ALLOWED_SIGNERS", "/env/allowed");
    EXPECT_EQ(Config::from_env()->signing, (SigningConfig{"/from/file", std::nullopt}));

    env.use(dir.write("plain.yaml", "repos: []\n"));
    EXPECT_EQ(Config::from_env()->signing, (SigningConfig{"/from/env", "/env/allowed"}));

    auto folder = dir / "signing";
    EXPECT_EQ(signing_in_folder(folder), std::nullopt);
    dir.write("signing/id_rsa", "k");
    dir.write("signing/id_ed25519", "k");
    std::filesystem::create_directories(folder / "signing_key");  // a folder, not a key
    EXPECT_EQ(signing_in_folder(folder), (SigningConfig{(folder / "id_ed25519").string(), std::nullopt}));
    dir.write("signing/allowed_signers", "a");
    EXPECT_EQ(signing_in_folder(folder)->allowed_signers_path, (folder / "allowed_signers").string());
}

}  // namespace
}  // namespace nubo::config
