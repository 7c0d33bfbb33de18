// What the runner reports about the device, and the kinds of job it offers.
#include "agent/src/remote_runner/capabilities.hpp"

#include "agent/src/git/workspace/signing_view.hpp"
#include "agent/src/remote_runner/github_feed/status.hpp"

#include "core/process.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace nubo::remote_runner {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(Capabilities, ReportsTheDeviceUnderSortedKeys) {
    TempDir root;
    root.write("folders.json",
               R"([{"id":"0B5C2D6E-8F1A-4C3B-9D2E-7A6B5C4D3E2F","path":"/home/ann/Projects","name":"Projects","color":1},)"
               R"({"id":"1b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","path":"/home/anna/x","name":"x"},)"
               R"({"id":"2b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","path":"/home/ann","name":"home"}])");
    ScopedEnv runner_root("WORLD_RUNNER_ROOT", root.path().string()), home("HOME", "/home/ann");
    ScopedEnv share("WORLD_SHARE_SERVER_KEYS", std::nullopt), key("XAI_API_KEY", " xai-1 "), other("FAL_KEY", " ");

    auto report = capabilities();
    std::vector<std::string> keys;
    for (const auto& [k, v] : report.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"apps", "arch", "backends", "browser", "browser_view", "folders",
                                              "github_feed", "models", "platform", "pr_actions", "provider_keys",
                                              "quick", "room_answer_isolation", "screen", "setup_scan", "signing",
                                              "slack_capture", "terminal", "tools", "vault_refs", "versions",
                                              "workspaces"}));
    for (const char* always : {"pr_actions", "quick", "room_answer_isolation", "setup_scan", "terminal", "vault_refs"})
        EXPECT_EQ(report[always], true) << always;
    // No screen, apps or browser programs on a Linux host.
    for (const char* absent : {"apps", "browser", "browser_view", "screen"}) EXPECT_EQ(report[absent], false) << absent;
    EXPECT_EQ(report["platform"], "linux");
    EXPECT_FALSE(report["arch"].get<std::string>().empty());
    EXPECT_EQ(report["provider_keys"], nlohmann::json({"XAI_API_KEY"}));
    EXPECT_EQ(report["backends"].size(), 5u);
    EXPECT_EQ(report["models"], nlohmann::json::object());
    EXPECT_EQ(report["tools"], nlohmann::json::object());
    EXPECT_TRUE(report["workspaces"].is_null());
    EXPECT_TRUE(report["slack_capture"].is_null());
    EXPECT_TRUE(report["signing"].contains("job_uids"));
    auto runner = report["versions"]["runner"].get<std::string>();
    EXPECT_TRUE(runner == "unknown" || (runner.size() == 23 && runner[10] == ' ' && runner[11] == '(')) << runner;

    EXPECT_EQ(report["folders"],
              nlohmann::json::parse(R"([{"id":"0b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","name":"Projects","path":"~/Projects"},)"
                                    R"({"id":"1b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","name":"x","path":"/home/anna/x"},)"
                                    R"({"id":"2b5c2d6e-8f1a-4c3b-9d2e-7a6b5c4d3e2f","name":"home","path":"~"}])"));

    ScopedEnv no_root("WORLD_RUNNER_ROOT", std::nullopt);
    report = capabilities();
    EXPECT_EQ(report["folders"], nlohmann::json::array());
    EXPECT_TRUE(report["slack_capture"].is_null());
}

TEST(Capabilities, ReadsSlackCaptureLeniently) {
    std::string twelve = "[";
    for (int i = 0; i < 12; ++i) twelve += (i ? ",\"w" : "\"w") + std::to_string(i) + "\"";
    twelve += "]";
    std::string long_error(500, 'e');
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string want;
    } cases[] = {
        {"missing", std::nullopt, "null"},
        {"not JSON", "{enabled", "null"},
        {"wrong kinds", R"({"enabled":"yes","workspaces":["a",3,"b"]})",
         R"({"enabled":false,"error":null,"running":false,"workspaces":["a","b"]})"},
        {"at most ten, cut to 300", R"({"enabled":true,"running":true,"workspaces":)" + twelve + R"(,"error":")" + long_error + "\"}",
         R"({"enabled":true,"error":")" + std::string(300, 'e') + R"(","running":true,"workspaces":["w0","w1","w2","w3","w4","w5","w6","w7","w8","w9"]})"},
        {"not an object", "[1]", R"({"enabled":false,"error":null,"running":false,"workspaces":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        if (c.file) root.write("slack-capture.json", *c.file);
        ScopedEnv runner_root("WORLD_RUNNER_ROOT", root.path().string());
        EXPECT_EQ(capabilities()["slack_capture"], nlohmann::json::parse(c.want));
    }
}

TEST(Capabilities, ClaimableKinds) {
    using Kinds = std::vector<std::string>;
    EXPECT_EQ(claimable_kinds(false, false), Kinds{});
    EXPECT_EQ(claimable_kinds(true, false), (Kinds{"turn", "aside", "direct", "quick", "action"}));
    EXPECT_EQ(claimable_kinds(false, true), (Kinds{"task", "followup", "review", "publish"}));
    EXPECT_EQ(claimable_kinds(true, true).size(), 9u);
}

TEST(GithubFeedStatus, ReportedOnlyOnceKnownAndWhileTheFeedIsOn) {
    EXPECT_TRUE(github_feed::capability().is_null());
    github_feed::set_status(true, "octo", std::nullopt);
    auto status = github_feed::capability();
    EXPECT_EQ(status["available"], true);
    EXPECT_EQ(status["login"], "octo");
    EXPECT_TRUE(status["problem"].is_null());
    auto checked = status["checked_at"].get<std::string>();
    EXPECT_EQ(checked.size(), 20u) << checked;  // whole seconds: 2026-01-02T03:04:05Z
    EXPECT_TRUE(checked.ends_with('Z'));
    ScopedEnv off("WORLD_GITHUB_FEED", "off");
    EXPECT_TRUE(github_feed::capability().is_null());
}

// A home folder of its own whose git settings the test writes.
struct Home {
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv global{"GIT_CONFIG_GLOBAL", std::nullopt};
    ScopedEnv system{"GIT_CONFIG_NOSYSTEM", "1"};
    ScopedEnv xdg{"XDG_CONFIG_HOME", dir.path().string() + "/.config"};
    ScopedEnv job_uid{"WORLD_RUNNER_JOB_UID", std::nullopt};
};

TEST(SigningView, DescribesTheThreeWaysCommitsAreSigned) {
    {
        Home home;
        home.dir.write(".gitconfig", "[gpg]\n\tformat = ssh\n[user]\n\tsigningkey = ~/.ssh/missing\n");
        EXPECT_EQ(git::workspace::read_signing_view(),
                  nlohmann::json::parse(R"({"job_uids":false,"problem":"the signing key ~/.ssh/missing does not exist",)"
                                        R"("source":"configured"})"));
    }
    {
        Home home;
        home.dir.write(".gitconfig",
                       "[commit]\n\tgpgsign = true\n[gpg]\n\tformat = x509\n[gpg \"x509\"]\n\tprogram = /nonexistent/gpgsm\n");
        ScopedEnv uid("WORLD_RUNNER_JOB_UID", "2000"), gid("WORLD_RUNNER_JOB_GID", "+2000");
        // Commits asked to be signed, but the signer is missing: git cannot sign by itself.
        EXPECT_EQ(git::workspace::read_signing_view(),
                  nlohmann::json::parse(R"({"job_uids":true,"requires":true,"source":"unset"})"));
    }
    {
        Home home;
        std::filesystem::create_directories(home.dir.path() / ".ssh");
        auto key = (home.dir.path() / ".ssh/nubo_signing").string();
        auto made = core::process::run({"ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "nubo-signing", "-f", key}});
        ASSERT_TRUE(made && made->success());
        auto view = git::workspace::read_signing_view();
        EXPECT_EQ(view["source"], "nubo");
        EXPECT_EQ(view["key"], "~/.ssh/nubo_signing");
        EXPECT_EQ(view["public"], true);
        EXPECT_TRUE(view["fingerprint"].get<std::string>().starts_with("SHA256:")) << view;

        // The view is kept for a minute: a changed setting shows only after that.
        auto first = git::workspace::signing_view();
        std::filesystem::remove(key);
        EXPECT_EQ(git::workspace::signing_view(), first);
    }
}

}  // namespace
}  // namespace nubo::remote_runner
