#include "core/child.hpp"
#include "core/process.hpp"

#include "core/tests/support/env.hpp"
#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>

#include <csignal>

namespace nubo::core::process {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(Process, RunsAProgramAndReadsWhatItWrote) {
    TempDir dir;
    Command talkative("sh", {"-c", "pwd; echo \"$GREETING\"; echo oops >&2; exit 3"});
    talkative.folder = dir.path().string();
    talkative.env_clear();
    talkative.env("GREETING", "hi there");
    talkative.env("PATH", "/usr/bin:/bin");
    talkative.err = Stdio::pipe;
    auto done = run(talkative);
    ASSERT_TRUE(done) << done.error().what();
    EXPECT_EQ(done->status, 3);
    EXPECT_FALSE(done->success());
    EXPECT_EQ(done->out, std::filesystem::canonical(dir.path()).string() + "\nhi there\n");
    EXPECT_EQ(done->err, "oops\n");

    // Standard error is not kept unless asked; standard input is empty.
    done = run({"sh", {"-c", "cat; echo oops >&2; echo fine"}});
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->success());
    EXPECT_EQ(done->out, "fine\n");
    EXPECT_EQ(done->err, "");

    done = run({"sh", {"-c", "kill -9 $$"}});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, std::nullopt);

    EXPECT_FALSE(run({"nubo-no-such-program"}));
    Command elsewhere("sh", {"-c", "true"});
    elsewhere.folder = "/nonexistent";
    EXPECT_FALSE(run(elsewhere));
    // The child's own PATH is where a bare name is looked for.
    Command no_path("sh", {"-c", "true"});
    no_path.env("PATH", "/nonexistent");
    EXPECT_FALSE(run(no_path));

    Command slow("sh", {"-c", "sleep 30"});
    slow.time_limit = std::chrono::milliseconds(200);
    done = run(slow);
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->timed_out);
    EXPECT_EQ(done->status, std::nullopt);
}

TEST(Process, EnvironmentChangesGoOnTopOfTheInheritedOnes) {
    ScopedEnv kept("NUBO_TEST_KEPT", "host"), gone("NUBO_TEST_GONE", "host");
    Command c("env");
    c.env("NUBO_TEST_NEW", "1");
    c.env_remove("NUBO_TEST_GONE");
    EXPECT_EQ(c.get_env("NUBO_TEST_NEW"), "1");
    EXPECT_EQ(c.get_env("NUBO_TEST_KEPT"), std::nullopt);  // inherited, not its own
    EXPECT_EQ(c.child_env("NUBO_TEST_KEPT"), "host");
    auto out = run(c).value().out;
    EXPECT_NE(out.find("NUBO_TEST_KEPT=host\n"), std::string::npos);
    EXPECT_NE(out.find("NUBO_TEST_NEW=1\n"), std::string::npos);
    EXPECT_EQ(out.find("NUBO_TEST_GONE"), std::string::npos);

    c.env_clear();
    EXPECT_TRUE(c.envs().empty());
    EXPECT_EQ(c.child_env("NUBO_TEST_KEPT"), std::nullopt);
    c.env("PATH", "/usr/bin:/bin");
    EXPECT_EQ(run(c).value().out, "PATH=/usr/bin:/bin\n");
}

TEST(Child, StreamsItsPipesAndReportsHowItEnded) {
    auto result = testing::run_task([]() -> Task<std::string> {
        auto ex = co_await asio::this_coro::executor;
        Command c("sh");
        c.arg("-c").arg("read line; echo \"got $line\"; umask >&2; exit 7");
        c.in = Stdio::pipe;
        c.err = Stdio::pipe;
        c.umask = 007;
        auto child = spawn(ex, c).value();
        auto in = child.take_stdin();
        std::string hello = "hello\n";
        co_await asio::async_write(*in, asio::buffer(hello), asio::use_awaitable);
        in->close();
        auto out = co_await read_all(std::move(*child.take_stdout()));
        auto err = co_await read_all(std::move(*child.take_stderr()));
        auto exit = co_await child.wait();
        co_return out + err + std::to_string(exit.value().code.value_or(-1));
    }());
    EXPECT_EQ(result, "got hello\n0007\n7");

    auto signalled = testing::run_task([]() -> Task<Exit> {
        Command sleeper("sleep");
        sleeper.arg("30");
        auto child = spawn(co_await asio::this_coro::executor, sleeper).value();
        child.signal(SIGKILL);
        auto exit = co_await child.wait();
        co_return exit.value();
    }());
    EXPECT_EQ(signalled.code, std::nullopt);
    EXPECT_EQ(signalled.signal, SIGKILL);
}

}  // namespace
}  // namespace nubo::core::process
