// The stop sub-command: only the processes a session started are listed or stopped.
#include "agent/src/own_processes/own_processes.hpp"

#include "agent/src/cli/private_paths.hpp"

#include "agent/tests/support/children.hpp"
#include "core/process.hpp"
#include "core/tests/support/env.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace nubo::own_processes {
namespace {

using testing::TempDir;

struct Outcome {
    int code;
    std::string out, err;
};

Outcome stop(std::vector<std::string> args) {
    std::ostringstream out, err;
    int code = gate(args, out, err);
    return {code, out.str(), err.str()};
}

// A session's private folder under a temporary root, with its owner mark.
struct SessionFolder {
    TempDir root;
    std::filesystem::path path;
    explicit SessionFolder(bool marked = true) {
        auto id = core::new_uuid();
        path = root / cli::session_temp_name(id);
        EXPECT_TRUE(cli::ensure_private_dir(path));
        if (marked) {
            EXPECT_TRUE(cli::mark_private_temp_owner(path, id, ""));
        }
    }
};

// A sleep of this test, with the session folder as its TMPDIR when given.
struct Sleeper : testing::ReapedChild {
    explicit Sleeper(std::optional<std::string> tmpdir) : ReapedChild(command(tmpdir)) {}
    static core::process::Command command(const std::optional<std::string>& tmpdir) {
        core::process::Command c("sleep", {"600"});
        if (tmpdir) c.env("TMPDIR", *tmpdir);
        return c;
    }
};

TEST(StopCommand, RefusesWhatIsNotASessionFolderOfThisUser) {
    SessionFolder unmarked(false);
    TempDir other;
    auto odd_name = other / "nubo-s-xyz";
    std::filesystem::create_directories(odd_name);
    SessionFolder session;
    auto link = other.path() / session.path.filename();
    std::filesystem::create_symlink(session.path, link);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "stop: missing the session folder\n"},
        {{unmarked.path.string()}, "stop: this is not a Nubo session folder of this user\n"},
        {{odd_name.string()}, "stop: this is not a Nubo session folder of this user\n"},
        {{link.string()}, "stop: this is not a Nubo session folder of this user\n"},
        {{session.path.string(), "12x"}, "stop: `12x` is not a process id; pass process ids or --port <port>\n"},
        {{session.path.string(), "--port"}, "stop: --port needs a port number\n"},
        {{session.path.string(), "--port=70000"}, "stop: `70000` is not a port number\n"},
        {{session.path.string(), "--port="}, "stop: `` is not a port number\n"},
    };
    for (const auto& c : cases) {
        auto r = stop(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(owned_dir(session.path), session.path);
}

TEST(StopCommand, ListsAndStopsOnlyTheSessionsOwnProcesses) {
    SessionFolder session;
    auto r = stop({session.path.string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "No processes of this session are running.\n");

    Sleeper ours(session.path.string()), also_ours(session.path.string() + "/sub"), longer_name(session.path.string() + "0"),
        stranger(std::nullopt);
    // The listing form shows the session's processes without their environment.
    r = stop({session.path.string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(std::to_string(ours.pid) + " sleep 600\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::to_string(also_ours.pid) + " sleep 600\n"), std::string::npos);
    EXPECT_EQ(r.out.find(std::to_string(longer_name.pid) + " "), std::string::npos);
    EXPECT_EQ(r.out.find("TMPDIR"), std::string::npos);

    r = stop({session.path.string(), std::to_string(stranger.pid), std::to_string(ours.pid)});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Left process " + std::to_string(stranger.pid) + " alone: this session did not start it.\nStopped " +
                         std::to_string(ours.pid) + ".\n");
    EXPECT_EQ(::kill(stranger.pid, 0), 0);

    r = stop({session.path.string(), "+4294967295"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Nothing is running for process 4294967295.\n");
    r = stop({session.path.string(), "--port", "1"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Nothing is running for port 1.\n");
}

TEST(StopCommand, ListingRowsAndSandboxPatterns) {
    EXPECT_EQ(rows("  12    1 /bin/sh -c  x  y\nbad 1 z\n+13 +12 sleep\n"),
              (std::vector<Row>{{12, 1, "/bin/sh -c  x  y"}, {13, 12, "sleep"}}));
    EXPECT_EQ(excluded_commands("/x/nubo-agent stop /tmp/nubo-s-0123456789ab"),
              (std::vector<std::string>{"/x/nubo-agent stop /tmp/nubo-s-0123456789ab",
                                        "/x/nubo-agent stop /tmp/nubo-s-0123456789ab:*",
                                        "/x/nubo-agent stop /tmp/nubo-s-0123456789ab *"}));
}

}  // namespace
}  // namespace nubo::own_processes
