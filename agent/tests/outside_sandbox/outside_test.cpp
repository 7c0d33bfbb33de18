// The outside sub-command: an approved command of the session runs with its assignments; nothing
// else runs.
#include "agent/src/outside_sandbox/outside_sandbox.hpp"

#include "agent/src/cli/launcher.hpp"
#include "agent/src/cli/private_paths.hpp"

#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace nubo::outside_sandbox {
namespace {

using testing::TempDir;

struct Outcome {
    int code;
    std::string out, err;
};

// The gate replaces its process, so it runs in a child of this test.
Outcome outside(std::vector<std::string> args) {
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        std::ostringstream text;
        int code = gate(args, text);
        auto written = text.str();
        (void)!::write(2, written.data(), written.size());
        ::_exit(code);
    }
    ::close(out[1]);
    ::close(err[1]);
    auto drain = [](int fd) {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return text;
    };
    Outcome o{0, drain(out[0]), drain(err[0])};
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

struct Session {
    TempDir root;
    std::filesystem::path folder;
    Session() {
        auto id = core::new_uuid();
        folder = root / cli::session_temp_name(id);
        EXPECT_TRUE(cli::ensure_private_dir(folder));
        EXPECT_TRUE(cli::mark_private_temp_owner(folder, id, ""));
    }
    ~Session() {
        if (auto file = approvals_file(folder)) std::filesystem::remove(*file);
    }
};

TEST(OutsideCommand, RunsOnlyWhatWasApprovedForTheSession) {
    Session s;
    const std::string f = s.folder.string();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{}, "outside: missing the session folder\n"},
        {{"/tmp"}, "outside: this is not a Nubo session folder of this user\n"},
        {{f, "FOO=1"}, "outside: missing the command to run\n"},
        {{f, "FOO=1", "env"}, "outside: this command was not approved to run outside the sandbox\n"},
        {{f, "LD_PRELOAD=/tmp/x.so", "env"}, "outside: the variable LD_PRELOAD cannot be set for a command outside the sandbox\n"},
    };
    for (const auto& c : refused) {
        auto r = outside(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.err);
    }

    ASSERT_TRUE(approve(s.folder, {"env", "printf %s:*"}));
    auto file = approvals_file(s.folder).value();
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto r = outside({f, "FOO=1", "BAR=2", "FOO=3", "env"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\nFOO=3\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nBAR=2\n"), std::string::npos);

    r = outside({f, "printf", "%s", "1X=2"});
    EXPECT_EQ(r.code, 0) << "an approved prefix takes further arguments";
    EXPECT_EQ(r.out, "1X=2") << "words after the program are its arguments";
    EXPECT_EQ(outside({f, "printf"}).code, 2);
    EXPECT_EQ(outside({f, "1X=2"}).err, "outside: this command was not approved to run outside the sandbox\n")
        << "1X=2 is no assignment but the program";
    EXPECT_EQ(outside({f, "env", "-i"}).code, 2) << "only the exact approved command";
}

TEST(OutsideCommand, ApprovalsMustBeTheOwnersPrivateFile) {
    Session s;
    ASSERT_TRUE(approve(s.folder, {"true"}));
    auto file = approvals_file(s.folder).value();
    EXPECT_TRUE(approved(s.folder, std::vector<std::string>{"true"}));
    std::filesystem::permissions(file, std::filesystem::perms::group_write, std::filesystem::perm_options::add);
    EXPECT_FALSE(approved(s.folder, std::vector<std::string>{"true"}));
}

TEST(OutsideCommand, LauncherLineOnlyForPlainSessionFolders) {
    Session s;
    auto line = launcher(s.folder);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, *cli::launcher_exe() + " outside " + s.folder.string());
    TempDir other;
    auto spaced = other / "a b";
    std::filesystem::create_directories(spaced);
    auto id = core::new_uuid();
    auto folder = spaced / cli::session_temp_name(id);
    ASSERT_TRUE(cli::ensure_private_dir(folder));
    ASSERT_TRUE(cli::mark_private_temp_owner(folder, id, ""));
    EXPECT_EQ(launcher(folder), std::nullopt);
    EXPECT_EQ(launcher(other.path()), std::nullopt);
}

}  // namespace
}  // namespace nubo::outside_sandbox
