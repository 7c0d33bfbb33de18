// The OS sandbox around a back-end's command: when it wraps, the profile and mount arguments it
// builds, and what a wrapped child can see and do.
#include "agent/src/sandbox_wrap/sandbox_wrap.hpp"

#include "agent/src/cli/job_user.hpp"

#include "agent/tests/support/children.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace nubo::sandbox_wrap {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

Spec at(std::filesystem::path root) {
    Spec s;
    s.root = std::move(root);
    return s;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST(SandboxWrap, ModeOffLeavesTheCommandAloneUnlessItMustNot) {
    ScopedEnv off("WORLD_TASK_SANDBOX", "OFF");
    core::process::Command command("omp");
    command.arg("--print");
    auto wrapped = wrap({}, "omp", command, at("/w"), {});
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->command.program, "omp");
    EXPECT_EQ(wrapped->command.args, command.args);
    EXPECT_FALSE(wrapped->temp);

    Spec with_file = at("/w");
    with_file.credential_files = {"/keys/gcp.json"};
    auto r = wrap({}, "omp", command, with_file, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), "omp credential file grants require the task sandbox");
}

TEST(SandboxWrap, QuotingAndPathFilters) {
    EXPECT_EQ(quote("/a \"b\"\\c"), R"("/a \"b\"\\c")");
    EXPECT_EQ(subpaths("/private/tmp/x"), R"((subpath "/private/tmp/x") (subpath "/tmp/x"))");
    EXPECT_EQ(subpaths("/var/x"), R"((subpath "/var/x"))");
    EXPECT_EQ(subpaths("/private/tmpfoo"), R"((subpath "/private/tmpfoo"))");
    EXPECT_EQ(regex_escape("a.b*(c)\"d"), R"(a\.b\*\(c\)\"d)");
    EXPECT_EQ(regex_escape_case_insensitive("a.B_1"), R"([aA]\.[bB]_1)");
    EXPECT_EQ(resolve("/nonexistent/deeper/x"), std::filesystem::path("/nonexistent/deeper/x"));
    TempDir dir;
    std::filesystem::create_symlink(dir.path(), dir / "link");
    EXPECT_EQ(resolve(dir / "link/new/file"), std::filesystem::canonical(dir.path()) / "new/file");
}

TEST(SandboxWrap, ProfileOrderOpensTheWayIntoHiddenPlaces) {
    ScopedEnv home("HOME", std::nullopt);
    Paths p;
    p.hidden = {"/h/secret", "/h/closed", "/var/folders/x/T"};
    p.writable = {"/h/secret/work/ws", "/tmp/run"};
    p.readable = {"/h/secret/keys/id.pub"};
    p.sockets = {"/tmp/run"};
    p.temp_dirs = {"/private/var/folders/x/T"};
    p.credential_files = {"/c/key.json"};
    auto text = joined(seatbelt_profile(p));
    EXPECT_TRUE(text.starts_with("(version 1)\n(allow default)\n(deny file-write* (subpath \"/\"))\n"));
    const char* in_order[] = {
        "(allow file-write* (subpath \"/h/secret/work/ws\"))",
        "(allow network-bind (local unix-socket (subpath \"/tmp/run\")))",
        "(allow network-outbound (remote unix-socket (subpath \"/tmp/run\")))",
        "(deny file-read* file-write* (subpath \"/h/secret\"))",
        "(deny file-read-data file-write* (subpath \"/h/closed\"))",
        "(allow file-read* (subpath \"/h/secret/keys/id.pub\"))",
        "(allow file-read* file-write* (subpath \"/h/secret/work/ws\"))",
        "(allow file-read* (literal \"/h/secret\"))",
        "(allow file-read* (literal \"/h/secret/keys\"))",
        "(allow file-read* (literal \"/h/secret/work\"))",
        "(allow file-read* file-write* (regex #\"^/var/folders/x/T/xcrun_db\"))",
        "(allow file-read* file-write* (regex #\"^/private/var/folders/x/T/xcrun_db.*\"))",
        "(allow file-read* file-write* (regex #\"^/var/folders/x/T/com\\.apple\\.dt\\..*\"))",
        "(allow file-read-data file-read-metadata (literal \"/c/key.json\"))",
        "(deny file-write* file-link (literal \"/c/key.json\"))",
    };
    std::size_t at = 0;
    for (const char* line : in_order) {
        auto found = text.find(std::string(line) + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found;
    }
    EXPECT_EQ(text.find("(allow file-read* file-write* (subpath \"/tmp/run\"))"), std::string::npos)
        << "a writable path outside hidden places needs no read exception";
    EXPECT_EQ(text.find("application_default_credentials"), std::string::npos) << "no HOME, no rule for it";
    ScopedEnv with_home("HOME", "/Users/a");
    EXPECT_NE(joined(seatbelt_profile(p))
                  .find("(deny file-read-data file-write* file-link (regex #\"^/[uU][sS][eE][rR][sS]/[aA]/\\.[cC][oO][nN]"
                        "[fF][iI][gG]/[^/]+/[aA][pP][pP][lL][iI][cC][aA][tT][iI][oO][nN]_[dD][eE][fF][aA][uU][lL][tT]_"
                        "[cC][rR][eE][dD][eE][nN][tT][iI][aA][lL][sS]\\.[jJ][sS][oO][nN]$\"))"),
              std::string::npos);
}

TEST(SandboxWrap, BubblewrapArgumentsKeepTheChildToItself) {
    Paths p;
    p.hidden = {"/home/a/.aws", "/home/a/.netrc", "/home/a/.kube", "/tmp"};
    p.writable = {"/work/ws", "/tmp/run", "/home/a/.cache"};
    p.readable = {"/home/a/.aws/config", "/etc/hosts"};
    auto exists = [](const std::filesystem::path& x) { return x != "/home/a/.kube" && x != "/home/a/.cache"; };
    auto args = bwrap_args(p, exists);
    std::vector<std::string> head(args.begin(), args.begin() + 13);
    EXPECT_EQ(head, (std::vector<std::string>{"--die-with-parent", "--unshare-pid", "--unshare-ipc", "--new-session",
                                              "--cap-drop", "ALL", "--ro-bind", "/", "/", "--dev", "/dev", "--proc",
                                              "/proc"}));
    auto rest = joined(std::vector<std::string>(args.begin() + 13, args.end()));
    EXPECT_EQ(rest, joined({"--bind", "/work/ws", "/work/ws",
                            // a hidden folder becomes an empty one, anything else /dev/null
                            "--ro-bind", "/dev/null", "/home/a/.aws", "--ro-bind", "/dev/null", "/home/a/.netrc",
                            "--tmpfs", "/tmp",
                            // the exceptions inside hidden places come after them
                            "--ro-bind", "/home/a/.aws/config", "/home/a/.aws/config", "--bind", "/tmp/run", "/tmp/run"}));
}

TEST(SandboxWrap, RebuildPutsTheJobUserSwitchOutsideTheWrapper) {
    ScopedEnv uid("WORLD_RUNNER_JOB_UID", "2000"), gid("WORLD_RUNNER_JOB_GID", "2000");
    auto command = cli::job_command({}, "omp");
    command.arg("--print");
    command.folder = "/w";
    command.env("KEEP", "1");
    auto rebuilt = rebuild({}, command, "bwrap", {"--ro-bind", "/", "/", "--"});
    EXPECT_EQ(rebuilt.program, "setpriv");
    EXPECT_EQ(rebuilt.args, (std::vector<std::string>{"--reuid=2000", "--regid=2000", "--clear-groups", "--inh-caps=-all",
                                                      "--ambient-caps=-all", "--", "bwrap", "--ro-bind", "/", "/", "--",
                                                      "omp", "--print"}));
    EXPECT_EQ(rebuilt.folder, "/w");
    EXPECT_TRUE(rebuilt.env_cleared());
    EXPECT_EQ(rebuilt.get_env("KEEP"), "1");
    EXPECT_EQ(rebuilt.umask, 007);
}

TEST(SandboxWrapInBubblewrap, TheWrappedChildSeesOnlyItsOwnWorld) {
    if (available() != Kind::bwrap) GTEST_SKIP() << "needs bubblewrap";
    ScopedEnv uid("WORLD_RUNNER_JOB_UID", std::nullopt), strict("WORLD_TASK_SANDBOX", "strict");
    TempDir home, workspace;
    home.write(".aws/credentials", "aws-secret");
    home.write(".netrc", "machine x password netrc-secret");
    ScopedEnv home_env("HOME", home.path().string());

    auto command = cli::job_command({}, testing::fixture("recorder.sh"));
    command.folder = workspace.path().string();
    for (std::string probe : {"list:" + (home / ".aws").string(), "read:" + (home / ".netrc").string(),
                              "write:" + (workspace / "made").string(), "write:" + (home / "made").string(),
                              std::string("pids")})
        command.arg(probe);
    ASSERT_TRUE(cli::configure_child_environment({}, command, {}));
    // Whether this host lets bubblewrap make its namespaces at all.
    auto probe = core::process::run(core::process::Command("bwrap", {"--ro-bind", "/", "/", "--unshare-pid", "true"}));
    if (!probe || !probe->success()) GTEST_SKIP() << "bubblewrap cannot run here";

    auto wrapped = wrap({}, "omp", command, at(workspace.path()), {});
    ASSERT_TRUE(wrapped) << wrapped.error().what();
    ASSERT_TRUE(wrapped->temp);
    auto run_temp = wrapped->temp->path();
    wrapped->command.arg("write:" + (run_temp / "made").string());
    auto seen = testing::record(wrapped->command);
    EXPECT_EQ(seen.fact("list " + (home / ".aws").string()), "");
    EXPECT_EQ(seen.fact("read " + (home / ".netrc").string()), "");
    EXPECT_EQ(seen.fact("write " + (workspace / "made").string()), "ok");
    EXPECT_EQ(seen.fact("write " + (run_temp / "made").string()), "ok");
    EXPECT_EQ(seen.fact("write " + (home / "made").string()), "denied");
    EXPECT_EQ(seen.env["TMPDIR"], run_temp.string());
    // Its own pid namespace: a handful of its own processes, not the host's.
    auto pids = seen.fact("pids");
    EXPECT_EQ(pids.find(std::to_string(::getpid()) + " "), std::string::npos);
    EXPECT_LT(std::count(pids.begin(), pids.end(), ' '), 8) << pids;

    auto folder = run_temp;
    wrapped.value().temp.reset();
    EXPECT_FALSE(std::filesystem::exists(folder)) << "the run's folder goes with the run";

    Spec with_file = at(workspace.path());
    with_file.credential_files = {home / "gcp.json"};
    auto refused = wrap({}, "omp", command, with_file, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().what(), "omp credential file grants require the macOS sandbox");
}

TEST(SandboxWrap, WithoutAnOsSandbox) {
    if (available()) GTEST_SKIP() << "this host has an OS sandbox";
    testing::LogCapture logs("nubo_agent::sandbox_wrap");
    ScopedEnv preferred("WORLD_TASK_SANDBOX", std::nullopt);
    auto r = wrap({}, "omp", core::process::Command("omp"), at("/w"), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(logs.with_message("No OS sandbox is available here, running without one").size(), 1u);
    Spec read_only = at("/w");
    read_only.read_only = true;
    EXPECT_EQ(wrap({}, "omp", core::process::Command("omp"), read_only, {}).error().what(),
              "omp needs an OS sandbox here, but /usr/bin/bwrap is missing");
}

}  // namespace
}  // namespace nubo::sandbox_wrap
