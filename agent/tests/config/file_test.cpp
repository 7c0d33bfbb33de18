// The configuration file and skill file readers: what each shape of YAML gives, and which ones
// are refused with the key and place named.
#include "agent/src/config/file.hpp"

#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace nubo::config {
namespace {

using Names = std::vector<std::string>;

TEST(ConfigFile, ReadsEachShapeOfTheFile) {
    struct Case {
        const char* name;
        const char* yaml;
        Names backends;
        std::size_t repos;
        bool signing;
    } cases[] = {
        {"an empty document", "---\n", {}, 0, false},
        {"only repos", "repos:\n  - repo: acme/app\n", {}, 1, false},
        {"an agent key with nothing", "agent:\n", {"claude", "codex", "cursor", "grok"}, 0, false},
        {"an agent section of other keys", "agent:\n  model: x\n", {"claude", "codex", "cursor", "grok"}, 0, false},
        {"backends with nothing", "agent:\n  backends:\n", {}, 0, false},
        {"backends in file order, settings ignored, a repeat kept once",
         "agent:\n  backends:\n    opencode: {models: [a]}\n    claude:\n      default_model: b\n    opencode:\n",
         {"opencode", "claude"}, 0, false},
        {"signing null", "signing: null\n", {}, 0, false},
        {"signing", "signing:\n  ssh_key_path: /k\n", {}, 0, true},
        {"keys the agent program does not read", "title: x\nrepos: []\nextra: {a: 1}\n", {}, 0, false},
    };
    for (const auto& c : cases) {
        auto file = parse_config_file(c.yaml);
        ASSERT_TRUE(file) << c.name << ": " << file.error().what();
        EXPECT_EQ(file->backends, c.backends) << c.name;
        EXPECT_EQ(file->repos.size(), c.repos) << c.name;
        EXPECT_EQ(file->signing.has_value(), c.signing) << c.name;
    }
}

TEST(ConfigFile, RefusesWhatBreaksTheRecords) {
    struct Case {
        const char* name;
        const char* yaml;
        const char* error;
    } cases[] = {
        {"an empty file", "", "no YAML document"},
        {"only comments", "# nothing\n", "no YAML document"},
        {"two documents", "repos: []\n---\nrepos: []\n", ""},
        {"repos null", "repos: null\n", "$.repos: expected a sequence, found null at line 1"},
        {"branch twice", "repos:\n  - repo: a\n    branch: x\n    branch: y\n",
         "$.repos[0].branch: duplicate key \"branch\" at line 4, column 5"},
        {"a skill without description", "skills:\n  - name: deploy\n",
         "$.skills[0].description: missing required key \"description\" at line 2, column 5"},
        {"a back-end with a value", "agent:\n  backends:\n    claude: true\n", "$.agent.backends.claude: expected a mapping"},
        {"a back-end with null", "agent:\n  backends:\n    claude: ~\n", "expected a mapping, found null"},
        {"agent null", "agent: ~\n", "$.agent: expected a mapping, found null"},
        {"args that are not a list", "mcp_servers:\n  - name: fs\n    args: x\n", "$.mcp_servers[0].args: expected a sequence"},
        {"signing without its key", "signing:\n  allowed_signers_path: /a\n", "missing required key \"ssh_key_path\""},
    };
    for (const auto& c : cases) {
        auto file = parse_config_file(c.yaml);
        ASSERT_FALSE(file) << c.name;
        EXPECT_NE(file.error().what().find(c.error), std::string::npos) << c.name << ": " << file.error().what();
    }
}

TEST(ConfigFile, ReadsEntriesWithTheirDefaultsAndWrittenText) {
    auto file = parse_config_file(R"(
base: &fs
  name: fs
repos:
  - repo: acme/app
  - repo: acme/lib
    branch: ~
skills:
  - name: deploy
    description: 12
    command:
mcp_servers:
  - *fs
  - name: web
    command: npx
    args: [server, "--port", 3000]
    env: {TOKEN: "${WEB_TOKEN}", MODE: ~}
    type: sse
    url: null
signing:
  ssh_key_path: ~/.ssh/k
  allowed_signers_path: /etc/allowed
)");
    ASSERT_TRUE(file) << file.error().what();
    EXPECT_EQ(file->repos, (std::vector<RepoConfig>{{"acme/app", "main"}, {"acme/lib", "~"}}));
    EXPECT_EQ(file->skills, (std::vector<Skill>{{"deploy", "12", std::nullopt, std::nullopt}}));
    ASSERT_EQ(file->mcp_servers.size(), 2u);
    EXPECT_EQ(file->mcp_servers[0], (McpServer{.name = "fs"}));
    EXPECT_EQ(file->mcp_servers[1],
              (McpServer{"web", "npx", {"server", "--port", "3000"}, {{"MODE", "~"}, {"TOKEN", "${WEB_TOKEN}"}}, "sse",
                         std::nullopt}));
    EXPECT_EQ(file->signing, (SigningFileConfig{"~/.ssh/k", "/etc/allowed"}));
}

TEST(SkillFile, SplitsTheFrontMatterFromTheBody) {
    struct Case {
        const char* name;
        const char* text;
        Skill want;
    } cases[] = {
        {"front matter and an empty body", "---\ndescription: Ship it\n---\n", {"s", "Ship it", std::nullopt, std::nullopt}},
        {"the first second mark ends it, even inside a line", "---\ndescription: a---b\nmore\n",
         {"s", "a", std::nullopt, "b\nmore"}},
        {"no second mark: all of it is the prompt", "---\ndescription: x\n", {"s", "", std::nullopt, "---\ndescription: x\n"}},
        {"no front matter", "  Do the thing.\n", {"s", "", std::nullopt, "  Do the thing.\n"}},
        {"an empty file", "", {"s", "", std::nullopt, ""}},
        {"only a command", "---\ncommand: make ship\n---\n\nSteps\n", {"s", "", "make ship", "Steps"}},
    };
    for (const auto& c : cases) {
        auto skill = parse_skill_file("s", c.text);
        ASSERT_TRUE(skill) << c.name << ": " << skill.error().what();
        EXPECT_EQ(*skill, c.want) << c.name;
    }
    EXPECT_FALSE(parse_skill_file("s", "------\nbody")) << "an empty front matter holds no document";
    EXPECT_FALSE(parse_skill_file("s", "---\ndescription: [a\n---\n"));
}

TEST(SkillFile, IsNamedAfterItsFileAndMustBeUtf8) {
    testing::TempDir dir;
    auto skill = load_skill_file(dir.write("deploy.notes.md", "Go"));
    ASSERT_TRUE(skill) << skill.error().what();
    EXPECT_EQ(skill->name, "deploy.notes");
    EXPECT_FALSE(load_skill_file(dir.write("bad.md", "\xff\xfe")));
    EXPECT_FALSE(load_skill_file(dir / "missing.md"));
}

TEST(SkillFile, KitTextAddsTheCommandAfterTheBody) {
    EXPECT_EQ(kit_text({"d", "ship", "make ship", std::nullopt}), (SkillText{"d", "ship", "\n\nCommand: `make ship`"}));
    EXPECT_EQ(kit_text({"d", "ship", "make", "Steps"}).body, "Steps\n\nCommand: `make`");
    EXPECT_EQ(kit_text({"d", "", std::nullopt, std::nullopt}).body, "");
}

}  // namespace
}  // namespace nubo::config
