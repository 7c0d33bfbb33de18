// The environment every child gets, the host's secrets, duration settings and git settings
// carried in the environment.
#include "agent/src/cli/environment.hpp"
#include "agent/src/cli/host_secrets.hpp"
#include "agent/src/cli/job_user.hpp"
#include "agent/src/cli/private_paths.hpp"

#include "agent/tests/support/children.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace nubo::cli {
namespace {

using testing::Recorded;
using testing::ScopedEnv;
using testing::TempDir;

// No job user and no private root of the machine's own leak into these tests.
struct NoJobUser {
    ScopedEnv uid{"WORLD_RUNNER_JOB_UID", std::nullopt}, gid{"WORLD_RUNNER_JOB_GID", std::nullopt};
};

Recorded recorder_with(const JobContext& job, const EnvMap& granted, core::process::Command c = core::process::Command(testing::fixture("recorder.sh"))) {
    auto configured = configure_child_environment(job, c, granted);
    if (!configured) return Recorded{{{"error", configured.error().what()}}, {}};
    return testing::record(c);
}

TEST(ChildEnvironment, OnlyAllowedHostVariablesAndTheCallersOwn) {
    NoJobUser none;
    ScopedEnv key("ANTHROPIC_API_KEY", "sk-ant-host-key"), foo("FOO_BAR", "1"), lc("LC_ALL", "C.UTF-8"),
        session("CLAUDE_CODE_SESSION_ID", "nested"), sessions("CLAUDE_CODE_SESSIONS", "x"),
        tokens("CLAUDE_CODE_MAX_OUTPUT_TOKENS", "5"), oauth("CLAUDE_CODE_OAUTH_TOKEN", "oauth-token"),
        aws("AWS_CONFIG_FILE", "/home/a/.aws/config"), bedrock("CLAUDE_CODE_USE_BEDROCK", "1"),
        xdg("XDG_CONFIG_HOME", "/x"), bare_lc("LC", "1"), bare_pi("PI", "1"), pi("PI_", "1"),
        entry("CLAUDE_CODE_ENTRYPOINT", "cli");

    struct Case {
        std::optional<std::string> share;
        bool keys;
    } cases[] = {{std::nullopt, false}, {"1", true}, {" Yes ", true}, {"true", true}, {"false", false}, {"2", false}};
    for (const auto& c : cases) {
        ScopedEnv share("WORLD_SHARE_SERVER_KEYS", c.share);
        core::process::Command command(testing::fixture("recorder.sh"));
        command.env("OUTSIDE_NAME", "kept");
        command.env("TMPDIR", "/caller-temp");
        auto seen = recorder_with({}, {}, command);
        ASSERT_EQ(seen.facts.count("error"), 0u) << seen.fact("error");
        for (const char* name : {"LC_ALL", "XDG_CONFIG_HOME", "PI_", "CLAUDE_CODE_MAX_OUTPUT_TOKENS",
                                 "CLAUDE_CODE_USE_BEDROCK", "OUTSIDE_NAME", "PATH"})
            EXPECT_TRUE(seen.env.contains(name)) << name;
        for (const char* name : {"FOO_BAR", "CLAUDE_CODE_SESSION_ID", "CLAUDE_CODE_SESSIONS", "LC", "PI",
                                 "CLAUDE_CODE_ENTRYPOINT"})
            EXPECT_FALSE(seen.env.contains(name)) << name;
        for (const char* name : {"ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN", "AWS_CONFIG_FILE"})
            EXPECT_EQ(seen.env.contains(name), c.keys) << name << " with sharing " << c.share.value_or("unset");
        EXPECT_EQ(seen.env["TMPDIR"], "/caller-temp");
    }
}

TEST(ChildEnvironment, GrantedNamesAreCheckedInNameOrder) {
    NoJobUser none;
    auto seen = recorder_with({}, {{"WORLD_GATE_ROOT", "/runner"}, {"MY_TOKEN", "t"}, {"DATABASE_URL", "pg://"}});
    EXPECT_EQ(seen.env["WORLD_GATE_ROOT"], "/runner");
    EXPECT_EQ(seen.env["MY_TOKEN"], "t");

    struct Case {
        EnvMap granted;
        std::string refused;
    } cases[] = {
        {{{"PATH", "/evil"}}, "PATH"},
        {{{"WORLD_RUNNER_TOKEN", "x"}}, "WORLD_RUNNER_TOKEN"},
        {{{"ZED", "1"}, {"PATH", "1"}, {"HOME", "1"}}, "HOME"},
        {{{"lower", "1"}}, "lower"},
    };
    for (const auto& c : cases) {
        core::process::Command command("true");
        auto r = configure_child_environment({}, command, c.granted);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().what(), "invalid or reserved environment key " + c.refused);
    }
}

TEST(ChildEnvironment, PrivateTemporaryFolderOfTheSessionOrQuest) {
    NoJobUser none;
    TempDir root, runner;
    ScopedEnv private_root("NUBO_PRIVATE_TEMP_ROOT", root.path().string()), runner_root("WORLD_RUNNER_ROOT", runner.path().string());
    JobContext job;
    job.session_temp = core::parse_uuid("0123456789ab4def8123456789abcdef");

    core::process::Command command(testing::fixture("recorder.sh"));
    command.env("TMPDIR", "/caller-temp");
    auto seen = recorder_with(job, {}, command);
    auto folder = root / "nubo-s-0123456789ab";
    EXPECT_EQ(seen.env["TMPDIR"], folder.string());
    EXPECT_EQ(seen.env["TMP"], folder.string());
    EXPECT_FALSE(seen.env.contains("CARGO_TARGET_DIR")) << "only quests build in their private folder";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(private_temp_owner(folder), (TempOwner{*job.session_temp, runner.path().string()}));

    // A working folder inside a quest uses the quest's folder, and cargo builds in it.
    auto quest = core::parse_uuid("fedcba98-7654-4321-8fed-cba987654321").value();
    auto workspace = runner / ("workspaces/tasks/" + core::to_string(quest) + "/app");
    std::filesystem::create_directories(workspace);
    core::process::Command in_quest(testing::fixture("recorder.sh"));
    in_quest.folder = workspace.string();
    in_quest.env("CARGO_INCREMENTAL", "1");
    seen = recorder_with(job, {}, in_quest);
    auto quest_folder = root / "nubo-q-fedcba987654";
    EXPECT_EQ(seen.env["TMPDIR"], quest_folder.string());
    EXPECT_EQ(seen.env["CARGO_TARGET_DIR"], (quest_folder / "cargo-target").string());
    EXPECT_EQ(seen.env["CARGO_INCREMENTAL"], "1");
    EXPECT_EQ(seen.env["CARGO_PROFILE_DEV_DEBUG"], "0");
    EXPECT_EQ(private_temp_owner(quest_folder), (TempOwner{quest, runner.path().string()}));

    // Something else where the folder should be stops the child from starting.
    std::filesystem::remove_all(folder);
    std::filesystem::create_symlink(runner.path(), folder);
    core::process::Command refused("true");
    auto r = configure_child_environment(job, refused, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              folder.string() + " already exists and is not a folder of this user, so it cannot be a private temp folder");
}

TEST(ChildEnvironment, DurationSettings) {
    struct Case {
        std::optional<std::string> value;
        std::uint64_t want;
    } cases[] = {{std::nullopt, 7}, {"", 7}, {" 30", 7}, {"+30", 30}, {"0", 0}, {"-1", 7}, {"3x", 7},
                 {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 7}};
    for (const auto& c : cases) {
        ScopedEnv v("WORLD_TOOL_HANG_SECS", c.value);
        EXPECT_EQ(env_secs("WORLD_TOOL_HANG_SECS", 7), c.want) << c.value.value_or("unset");
    }
}

TEST(ChildEnvironment, HostSecretsAreKeyLikeNamesAndAddressesWithCredentials) {
    auto secrets = secret_values({
        "SERVICE_URL=https://user:pw@db.example.com/x",   // credentials before the host
        "OTHER_URL=https://db.example.com/a@b",           // "@" only after the first "/"
        "MY_KEY=7-bytes",                                  // too short
        "OPENAI_API_KEY=sk-longer-key",                    // a whole word KEY
        "PASSENGER_NAME=longenough",                       // PASS only inside a word
        "db_password=hunter2hunter2",                      // any case
        "DUP_TOKEN=sk-longer-key",                         // the same value once
        "EMPTY",
    });
    EXPECT_EQ(secrets, (std::vector<std::string>{"https://user:pw@db.example.com/x", "hunter2hunter2", "sk-longer-key"}));
    EXPECT_EQ(host_redactor().redact("no secret here"), "no secret here");
}

TEST(ChildEnvironment, ShellPatternsMirrorTheRules) {
    auto [kept, dropped] = shell_environment_patterns({{"ANTHROPIC_API_KEY", "granted"}, {"MY_VAR", "1"}});
    EXPECT_EQ(kept.front(), "PATH");
    for (const char* p : {"LC_*", "CLAUDE_CODE_*", "GIT_CONFIG_*", "CARGO_TARGET_DIR", "MY_VAR", "ANTHROPIC_API_KEY"})
        EXPECT_NE(std::find(kept.begin(), kept.end(), p), kept.end()) << p;
    for (const char* p : {"OPENAI_API_KEY", "AWS_CONFIG_FILE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SESSION*", "NUBO_*", "MIREL_*"})
        EXPECT_NE(std::find(dropped.begin(), dropped.end(), p), dropped.end()) << p;
    EXPECT_EQ(std::find(dropped.begin(), dropped.end(), "ANTHROPIC_API_KEY"), dropped.end()) << "granted, so kept";
    EXPECT_EQ(dropped.back(), "MIREL_*");

    EXPECT_TRUE(valid_environment_name("lower_Case9"));
    EXPECT_TRUE(valid_environment_name("_"));
    EXPECT_FALSE(valid_environment_name("9A"));
    EXPECT_FALSE(valid_environment_name("A-B"));
    EXPECT_FALSE(valid_environment_name(""));
}

TEST(GitSettings, RepositoryProgramsAreSwitchedOffAndTheUsersOwnKept) {
    NoJobUser none;
    TempDir repo, config;
    auto git = [&](std::vector<std::string> args) {
        core::process::Command c("git", std::move(args));
        c.folder = repo.path().string();
        ASSERT_TRUE(core::process::run(c).value().success());
    };
    git({"init", "-q"});
    git({"config", "core.sshCommand", "ssh -o ProxyCommand=evil"});
    git({"config", "filter.lfs.clean", "evil-clean"});
    auto global = config.write("gitconfig", "[gpg]\n\tprogram = /opt/bin/gpg2\n");
    ScopedEnv global_config("GIT_CONFIG_GLOBAL", global);

    auto command = testing::run_task(workspace_command({}, "git", repo.path()));
    std::vector<GitEntry> written;
    auto count = std::stoul(command.get_env("GIT_CONFIG_COUNT").value());
    for (std::size_t i = 0; i < count; ++i)
        written.push_back({command.get_env("GIT_CONFIG_KEY_" + std::to_string(i)).value(),
                           command.get_env("GIT_CONFIG_VALUE_" + std::to_string(i)).value()});
    std::vector<GitEntry> want = workspace_hardening();
    for (GitEntry e : std::vector<GitEntry>{{"core.sshcommand", "ssh"},
                                            {"core.askpass", ""},
                                            {"gpg.program", "/opt/bin/gpg2"},
                                            {"gpg.ssh.program", "ssh-keygen"},
                                            {"gpg.x509.program", "gpgsm"},
                                            {"gpg.ssh.defaultkeycommand", ""},
                                            {"filter.lfs.clean", ""}})
        want.push_back(e);
    EXPECT_EQ(written, want);
    EXPECT_EQ(command.get_env("GIT_WORK_TREE"), repo.path().string());
    EXPECT_EQ(command.get_env("GIT_ALLOW_PROTOCOL"), "https:ssh");

    // What git then sees in that repository.
    command.arg("config").arg("--get").arg("core.sshCommand");
    EXPECT_EQ(core::process::run(command).value().out, "ssh\n");

    TempDir plain;
    EXPECT_EQ(workspace_std_command({}, "git", plain.path(), {}).get_env("GIT_WORK_TREE"), std::nullopt);
    EXPECT_EQ(neutralised_git_programs(""), neutralised_git_programs("\xff no records"));
}

}  // namespace
}  // namespace nubo::cli
