// Reading git's signing settings and choosing how commits are signed.
#include "agent/src/git/workspace/signing.hpp"

#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace nubo::git::workspace {
namespace {

using namespace std::string_literals;
using testing::TempDir;

TEST(GitSigning, ReadsTheListingTheWayGitMeansIt) {
    EXPECT_EQ(config_values("User.Name\nA\0user.name\nB\0\0core.bare\0x.y\nline one\nline two"s),
              (std::map<std::string, std::string>{{"user.name", "B"}, {"core.bare", "true"}, {"x.y", "line one\nline two"}}));

    struct Case {
        std::string listing;
        const char* format;
        const char* signer;
        bool gpgsign;
    } cases[] = {
        {"", "openpgp", "gpg", false},
        {"gpg.format\nSSH\0commit.gpgsign\nYes \0"s, "ssh", "ssh-keygen", true},
        {"gpg.format\n  \0gpg.program\n/opt/gpg2\0commit.gpgsign\n2\0"s, "openpgp", "/opt/gpg2", false},
        {"gpg.format\nx509\0gpg.program\n/opt/gpg2\0"s, "x509", "gpgsm", false},
        {"gpg.format\nssh\0gpg.ssh.program\n/opt/sign\0commit.gpgsign\nenable\0"s, "ssh", "/opt/sign", false},
    };
    for (const auto& c : cases) {
        auto s = GitSigning::from_config_list(c.listing);
        EXPECT_EQ(s.format, c.format);
        EXPECT_EQ(s.signer(), c.signer);
        EXPECT_EQ(s.gpgsign, c.gpgsign);
    }
}

TEST(GitSigning, ChoosesGitsOwnSetupThenTheDeviceKey) {
    TempDir home, bin;
    bin.write("gpg", "");
    const std::optional<std::string> path = bin.path().string();

    GitSigning key_only;
    key_only.signing_key = "ABC";  // a key set while gpgsign is off still signs
    EXPECT_TRUE(std::holds_alternative<Configured>(signing_choice(key_only, home.path(), path)));

    GitSigning gpg;
    gpg.gpgsign = true;
    EXPECT_TRUE(gpg.configured(path));
    EXPECT_FALSE(gpg.configured(std::nullopt));
    GitSigning ssh = gpg;
    ssh.format = "ssh";
    EXPECT_FALSE(ssh.configured(path));

    EXPECT_TRUE(std::holds_alternative<Unsigned>(signing_choice(ssh, home.path(), path)));
    std::filesystem::create_directories(home / ".ssh/nubo_signing");  // a folder is not a key
    EXPECT_TRUE(std::holds_alternative<Unsigned>(signing_choice(ssh, home.path(), path)));
    std::filesystem::remove(home / ".ssh/nubo_signing");
    home.write(".ssh/nubo_signing", "key");
    auto choice = signing_choice(ssh, home.path(), path);
    ASSERT_TRUE(std::holds_alternative<DeviceKey>(choice));
    EXPECT_EQ(std::get<DeviceKey>(choice).key, home / ".ssh/nubo_signing");
    EXPECT_TRUE(std::holds_alternative<Unsigned>(signing_choice(ssh, std::nullopt, path)));

    EXPECT_TRUE(on_path((bin / "gpg").string(), std::nullopt));
    EXPECT_FALSE(on_path("gpg", std::nullopt));
    EXPECT_FALSE(on_path("gpg", "/nonexistent:" + home.path().string()));
}

TEST(GitSigning, AgentCommandsSignWithTheDeviceKeyWhenGitHasNoSetup) {
    TempDir home, repo;
    home.write(".ssh/nubo_signing", "key");
    home.write(".gitconfig", "");
    core::process::Command agent("cursor-agent");
    agent.env("HOME", home.path().string());
    agent.env("PATH", "/usr/bin:/bin");
    agent.env("GIT_CONFIG_COUNT", "2");
    auto choice = sign_with_nubo_key(agent, repo.path());
    ASSERT_TRUE(std::holds_alternative<DeviceKey>(choice));
    EXPECT_EQ(agent.get_env("GIT_CONFIG_COUNT"), "5") << "after the pairs the command already carries";
    EXPECT_EQ(agent.get_env("GIT_CONFIG_KEY_2"), "gpg.format");
    EXPECT_EQ(agent.get_env("GIT_CONFIG_VALUE_3"), (home / ".ssh/nubo_signing").string());
    EXPECT_EQ(agent.get_env("GIT_CONFIG_VALUE_4"), "true");

    core::process::Command bad_count("x");
    bad_count.env("GIT_CONFIG_COUNT", "-1");
    append_git_config(bad_count, {{"a.b", "c"}});
    EXPECT_EQ(bad_count.get_env("GIT_CONFIG_COUNT"), "1");
    EXPECT_EQ(bad_count.get_env("GIT_CONFIG_KEY_0"), "a.b");

    core::process::Command homeless("x");
    EXPECT_TRUE(std::holds_alternative<Unsigned>(sign_with_nubo_key(homeless, repo.path())) ||
                std::holds_alternative<Configured>(sign_with_nubo_key(homeless, repo.path())))
        << "without a HOME of its own the device key is not looked for";
}

TEST(GitSigning, DeviceKeyIsCreatedOnceAndNothingInItsPlaceIsTouched) {
    struct Case {
        const char* name;
        std::function<void(TempDir&)> before;
        std::string outcome;  // "created", "left" or the start of the error
    } cases[] = {
        {"nothing there", [](TempDir&) {}, "created"},
        {"a key already there", [](TempDir& h) { h.write(".ssh/nubo_signing", "mine"); }, "left"},
        {"a folder in the key's place",
         [](TempDir& h) { std::filesystem::create_directories(h / ".ssh/nubo_signing"); },
         "exists but is not a key file (a dangling symlink or a folder), so Nubo left it alone and created no key"},
        {"a dangling link in the key's place",
         [](TempDir& h) {
             std::filesystem::create_directories(h / ".ssh");
             std::filesystem::create_symlink(h / "gone", h / ".ssh/nubo_signing");
         },
         "exists but is not a key file"},
        {"only the public half",
         [](TempDir& h) { h.write(".ssh/nubo_signing.pub", "ssh-ed25519 AAAA"); },
         "exists without its private key, so Nubo left it alone and created no key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        c.before(home);
        auto made = ensure_nubo_key_in(home.path(), "/nonexistent");
        std::string got = !made ? made.error().what() : *made ? "created" : "left";
        EXPECT_NE(got.find(c.outcome), std::string::npos) << got;
        if (c.outcome == "created") {
            EXPECT_TRUE(std::filesystem::is_regular_file(home / ".ssh/nubo_signing.pub"));
            EXPECT_EQ(std::filesystem::status(home / ".ssh").permissions() & std::filesystem::perms::all,
                      std::filesystem::perms::owner_all);
            auto again = ensure_nubo_key_in(home.path(), "/nonexistent");
            ASSERT_TRUE(again);
            EXPECT_FALSE(*again) << "an existing key is never replaced";
        }
        if (c.outcome == "left") {
            std::ifstream kept(home / ".ssh/nubo_signing");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
            EXPECT_FALSE(std::filesystem::exists(home / ".ssh/nubo_signing.pub"));
        }
    }
}

}  // namespace
}  // namespace nubo::git::workspace
