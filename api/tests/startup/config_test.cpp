#include "api/src/startup/config.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/log/log.hpp"

namespace config = nubo::startup::config;
namespace nlog = nubo::core::log;
namespace fs = std::filesystem;

namespace {

struct Logged {
    nlog::Level level;
    std::string target;
    std::string message;
};

class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "nubo-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        nlog::Options options;
        options.filter = nlog::Filter::parse("warn");
        options.color = false;
        nlog::init(std::move(options), {[this](const nlog::Record& r) {
                      logged_.push_back({r.level, std::string(r.target), std::string(r.message)});
                  }});
        ::unsetenv("CONFIG_PATH");
    }

    void TearDown() override {
        ::unsetenv("CONFIG_PATH");
        nlog::init(nlog::Options{}, {});
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string write(const std::string& name, std::string_view text) {
        auto path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    nubo::Result<config::ApiConfig> load_text(std::string_view text) {
        ::setenv("CONFIG_PATH", write("case.yaml", text).c_str(), 1);
        return config::load();
    }

    fs::path dir_;
    std::vector<Logged> logged_;
};

// Runs from inside the folder, for the default relative path.
struct InFolder {
    explicit InFolder(const fs::path& dir) : before(fs::current_path()) { fs::current_path(dir); }
    ~InFolder() { fs::current_path(before); }
    fs::path before;
};

config::ApiConfig make(std::vector<config::RepoRef> repos,
                       std::vector<std::pair<std::string, config::BackendConfig>> backends = {},
                       std::vector<config::SkillRef> skills = {}, std::vector<config::McpServerRef> servers = {}) {
    return config::ApiConfig{std::move(repos), std::move(backends), std::move(skills), std::move(servers)};
}

}  // namespace

TEST_F(ConfigFile, ReadsTheFileByItsRules) {
    struct Case {
        const char* name;
        const char* yaml;
        config::ApiConfig want;
    } cases[] = {
        {"everything, with keys only the agent program reads",
         "repos:\n"
         "  - repo: acme/widgets\n"
         "    branch: dev\n"
         "  - repo: widgets\n"
         "agent:\n"
         "  model: ignored\n"
         "  backends:\n"
         "    codex:\n"
         "      models: [gpt-5.4, gpt-5.4-mini]\n"
         "    claude:\n"
         "      models:\n"
         "        - sonnet\n"
         "        - opus\n"
         "      default_model: opus\n"
         "skills:\n"
         "  - name: review\n"
         "mcp_servers:\n"
         "  - name: fs\n"
         "    command: ignored\n"
         "runner_only: {anything: [1, 2]}\n",
         make({{"acme/widgets", "dev"}, {"widgets", "main"}},
              {{"codex", {{"gpt-5.4", "gpt-5.4-mini"}, std::nullopt}}, {"claude", {{"sonnet", "opus"}, "opus"}}},
              {{"review"}}, {{"fs"}})},
        {"a bare document", "---\n", {}},
        {"agent with nothing under it", "agent:\n", {}},
        {"repos with nothing after it", "repos:\n", {}},
        {"a back-end with nothing under it", "agent:\n  backends:\n    claude:\n", make({}, {{"claude", {}}})},
        {"a back-end named twice keeps its first place and takes the later settings",
         "agent:\n"
         "  backends:\n"
         "    codex:\n"
         "      models: [a]\n"
         "      default_model: a\n"
         "    claude: {}\n"
         "    codex:\n"
         "      models: [b]\n",
         make({}, {{"codex", {{"b"}, std::nullopt}}, {"claude", {}}})},
        {"null, empty and quoted default models",
         "agent:\n"
         "  backends:\n"
         "    a: {default_model: ~}\n"
         "    b: {default_model: null}\n"
         "    c:\n"
         "      default_model:\n"
         "    d: {default_model: \"null\"}\n",
         make({}, {{"a", {}}, {"b", {}}, {"c", {}}, {"d", {{}, "null"}}})},
        {"aliases are followed", "shared: &m [x, y]\nagent:\n  backends:\n    claude:\n      models: *m\n",
         make({}, {{"claude", {{"x", "y"}, std::nullopt}}})},
        {"scalars are taken as written, nothing is changed",
         "repos:\n  - repo: 42\n    branch: 1.0\n  - repo: 42\n    branch: ' dev '\n",
         make({{"42", "1.0"}, {"42", " dev "}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = load_text(c.yaml);
        ASSERT_TRUE(got) << got.error().what();
        EXPECT_EQ(*got, c.want);
    }
    EXPECT_TRUE(logged_.empty());
}

TEST_F(ConfigFile, RefusesMalformedFilesNamingKeyPathLineAndColumn) {
    struct Case {
        const char* name;
        const char* yaml;
        const char* error;
    } cases[] = {
        {"a repository given as an empty value", "repos:\n  -\n", "$.repos[0].repo: missing required key \"repo\" at line 2"},
        {"a skill without a name", "skills:\n  - {}\n", "$.skills[0].name: missing required key \"name\" at line 2, column 5"},
        {"a tool server with an empty value", "mcp_servers:\n  - name: fs\n  -\n", "$.mcp_servers[1].name: missing required key \"name\""},
        {"agent that is null", "agent: ~\n", "$.agent: expected a mapping, found null at line 1, column 8"},
        {"repos that is null", "repos: null\n", "$.repos: expected a sequence, found null at line 1, column 8"},
        {"back-ends that are null", "agent:\n  backends: ~\n", "$.agent.backends: expected a mapping, found null at line 2, column 13"},
        {"a back-end that is null", "agent:\n  backends:\n    \"my agent\": ~\n",
         "$.agent.backends[\"my agent\"]: expected a mapping, found null at line 3, column 17"},
        {"repos given twice", "repos: []\nskills: []\nrepos: []\n", "$.repos: duplicate key \"repos\" at line 3, column 1"},
        {"a key twice in one entry", "repos:\n  - repo: a\n    repo: b\n", "$.repos[0].repo: duplicate key \"repo\" at line 3, column 5"},
        {"a mapping where a sequence belongs", "repos: {a: b}\n", "$.repos: expected a sequence, found a mapping at line 1, column 8"},
        {"a sequence where text belongs", "repos:\n  - repo: [a]\n", "$.repos[0].repo: expected text, found a sequence at line 2, column 11"},
        {"a list inside the models", "agent:\n  backends:\n    codex:\n      models: [a, [b]]\n",
         "$.agent.backends.codex.models[1]: expected text, found a sequence at line 4, column 19"},
        {"a branch that is null", "repos:\n  - repo: a\n    branch: ~\n", "$.repos[0].branch: expected text, found null at line 3, column 13"},
        {"a file that is a list", "- a\n", "$: expected a mapping, found a sequence at line 1, column 1"},
        {"two documents", "repos: []\n---\nrepos: []\n", "a second document starts at line 2, column 1"},
        {"not YAML", "repos: [\n", "YAML: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = load_text(c.yaml);
        ASSERT_FALSE(got);
        auto what = got.error().what();
        EXPECT_NE(what.find(c.error), std::string::npos) << what;
        EXPECT_EQ(what.rfind("config file " + (dir_ / "case.yaml").string() + ": ", 0), 0u) << what;
    }
    EXPECT_TRUE(logged_.empty());
}

TEST_F(ConfigFile, UnreadableFileWarnsOnceAndGivesTheEmptyConfiguration) {
    fs::create_directory(dir_ / "folder");
    const std::string cases[] = {
        (dir_ / "missing.yaml").string(),
        (dir_ / "folder").string(),
        write("latin1.yaml", "repos:\n  - repo: caf\xE9\n"),
        "",  // set but empty: taken as the path it is
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        logged_.clear();
        ::setenv("CONFIG_PATH", path.c_str(), 1);
        auto got = config::load();
        ASSERT_TRUE(got) << got.error().what();
        EXPECT_EQ(*got, config::ApiConfig{});
        ASSERT_EQ(logged_.size(), 1u);
        EXPECT_EQ(logged_[0].level, nlog::Level::warn);
        EXPECT_EQ(logged_[0].target, "nubo_api::config");
        EXPECT_EQ(logged_[0].message, "Config file not found at " + path + ", using defaults");
    }
}

TEST_F(ConfigFile, EmptyOrCommentOnlyFileIsTheEmptyConfigurationWithoutWarning) {
    for (const char* text : {"", "# nothing configured yet\n\n# really\n"}) {
        auto got = load_text(text);
        ASSERT_TRUE(got) << got.error().what();
        EXPECT_EQ(*got, config::ApiConfig{});
    }
    EXPECT_TRUE(logged_.empty());
}

TEST_F(ConfigFile, DefaultPathIsConfigYamlInTheWorkingFolder) {
    InFolder here(dir_);
    auto none = config::load();
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, config::ApiConfig{});
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_EQ(logged_[0].message, "Config file not found at config.yaml, using defaults");

    write("config.yaml", "skills:\n  - name: here\n");
    logged_.clear();
    ::setenv("CONFIG_PATH", "\xFF\xFE", 1);  // not text: treated as unset
    auto found = config::load();
    ASSERT_TRUE(found) << found.error().what();
    EXPECT_EQ(found->skills, std::vector<config::SkillRef>{{"here"}});
    EXPECT_TRUE(logged_.empty());
}

TEST(ApiConfigDefaults, BackendAndModelWhereARequestNamesNone) {
    struct Case {
        const char* name;
        config::ApiConfig config;
        const char* backend;
        const char* model;
    } cases[] = {
        {"nothing configured", {}, "claude", "sonnet"},
        {"codex first, no default models", make({}, {{"codex", {}}, {"claude", {}}}), "codex", "gpt-5.4"},
        {"the first back-end's default model", make({}, {{"claude", {{"opus"}, "opus"}}}), "claude", "opus"},
        {"another back-end without a default", make({}, {{"gemini", {{"pro"}, std::nullopt}}}), "gemini", "sonnet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = c.config.default_backend();
        EXPECT_EQ(backend, c.backend);
        EXPECT_EQ(c.config.default_model(backend), c.model);
    }
    // Names match exactly; a back-end that is not configured still gets its built-in model.
    auto cfg = make({}, {{"codex", {{}, "o3"}}});
    EXPECT_EQ(cfg.default_model("codex"), "o3");
    EXPECT_EQ(cfg.default_model("Codex"), "sonnet");
    EXPECT_EQ(make({}).default_model("codex"), "gpt-5.4");
}

TEST(RepoView, NamesTheRepositoryByItsLastPart) {
    EXPECT_EQ(config::repo_view({"acme/widgets", "dev"}).dump(), R"({"branch":"dev","name":"widgets","repo":"acme/widgets"})");
    EXPECT_EQ(config::repo_view({"widgets", "main"})["name"], "widgets");
    EXPECT_EQ(config::repo_view({"git/acme/widgets", "main"})["name"], "widgets");
    EXPECT_EQ(config::repo_view({"acme/", "main"})["name"], "");

    std::unordered_set<std::string> listed{"other"};
    auto views = config::repo_views({{"a/x", "main"}, {"b/y", "dev"}}, listed);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[1]["repo"], "b/y");
    EXPECT_EQ(listed, (std::unordered_set<std::string>{"other", "a/x", "b/y"}));
}
