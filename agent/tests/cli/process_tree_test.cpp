// Recording children, ending whole process trees and keeping a child's standard error.
#include "agent/src/cli/process_tree.hpp"
#include "agent/src/remote_runner/spawned.hpp"

#include "agent/tests/support/children.hpp"

#include "core/tests/support/log_capture.hpp"
#include "core/tests/support/run.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <random>
#include <sys/wait.h>
#include <thread>

namespace nubo::cli {
namespace {

// A sleep whose command line no other test shares.
std::string unique_sleep() { return "sleep 1000" + std::to_string(std::random_device{}() % 100000); }

bool listed(const std::string& needle) {
    auto ps = core::process::run(core::process::Command("ps", {"-axo", "command="}));
    return ps && ps->out.find(needle) != std::string::npos;
}

// Runs the script in a shell of the test's own.
struct Started : testing::ReapedChild {
    explicit Started(const std::string& script) : ReapedChild(core::process::Command("sh", {"-c", script})) {}
};

TEST(ProcessTrees, KillsTheRootsAndEveryDescendant) {
    auto sleeper = unique_sleep();
    Started program("sh -c '" + sleeper + " & wait' & wait");
    for (int i = 0; i < 100 && !listed(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(listed(sleeper));
    testing::run_task(kill_process_trees({static_cast<std::uint32_t>(program.pid)}));
    EXPECT_FALSE(listed(sleeper));
}

TEST(ProcessTrees, WalkOfAListing) {
    auto parents = parse_parents("  1 0\n 10 1\n 11 10\n 12 11\n x 1\n 20 1 extra words\n 13 10\n");
    EXPECT_EQ(parents.size(), 6u);
    EXPECT_EQ(process_trees({10}, parents), (std::vector<std::uint32_t>{10, 11, 13, 12}));
    EXPECT_EQ(process_trees({99}, parents), (std::vector<std::uint32_t>{99})) << "a root already gone is still named";
    EXPECT_EQ(process_trees({10, 11}, parents), (std::vector<std::uint32_t>{10, 11, 12, 11, 13}));
    std::map<std::uint32_t, std::uint32_t> loop = {{5, 6}, {6, 5}};
    EXPECT_EQ(process_trees({5}, loop), (std::vector<std::uint32_t>{5, 6, 5}));
    EXPECT_EQ(process_trees({7}, parse_parents("")), (std::vector<std::uint32_t>{7}));
}

TEST(ProcessTrees, RecentDescendantsSpareTheRootOldHelpersAndSparedOnes) {
    auto listing = parse_listing(
        "  100     1 02:00:00 agent-server\n"
        "  101   100    00:01 bash -c cargo   test\n"    // a recent command: a top
        "  102   101    00:01 cargo test\n"              // below a selected one
        "  103   100 01:00:00 nubo-agent mcp\n"          // old, and spared
        "  104   103    00:01 helper\n"                  // recent below an old one: a top of its own
        "  105   100    00:05 nubo-agent mcp runner\n"   // spared by its command
        "  106   100    00:03 exactly-the-age\n"
        "  107   100    00:04 a-second-too-old\n"
        "  bad line\n");
    ASSERT_EQ(listing.size(), 8u);
    EXPECT_EQ(listing[1].command, "bash -c cargo test") << "blanks inside a command collapse";
    EXPECT_EQ(recent_descendant_tops(listing, 100, std::chrono::milliseconds(3900), {"nubo-agent mcp"}),
              (std::vector<std::uint32_t>{101, 104, 106}));
    EXPECT_EQ(recent_descendant_tops(listing, 101, std::chrono::hours(1), {}), (std::vector<std::uint32_t>{102}));
}

TEST(ProcessTrees, SpawnedChildrenAreKnownByPidAndStart) {
    auto sleeper = unique_sleep();
    Started child(sleeper);
    auto pid = static_cast<std::uint32_t>(child.pid);
    auto start = process_start_us(pid);
    ASSERT_TRUE(start);
    EXPECT_EQ(process_start_us(pid), start) << "the same every time";

    JobContext job;
    job.spawn_sink = new_spawn_sink();
    auto [tx, rx] = EventChannel::make();
    note_spawn(job, &tx, pid);
    note_spawn(job, &tx, std::nullopt);
    EXPECT_EQ(recorded(job.spawn_sink), (std::vector<SpawnRecord>{{pid, start}}));
    EXPECT_EQ(rx.try_recv(), (StreamEvent{stream::ChildStarted{pid}}));
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    note_spawn({}, &tx, pid);
    EXPECT_EQ(rx.try_recv(), (StreamEvent{stream::ChildStarted{pid}})) << "outside a run: reported, not recorded";

    // A record whose start does not match is another process that got the same pid: spared.
    auto other = new_spawn_sink();
    other->records.push_back({pid, *start + 1});
    other->records.push_back({pid, std::nullopt});
    EXPECT_TRUE(remote_runner::live_pids(other).empty());
    EXPECT_FALSE(remote_runner::spawned_by(other, pid));
    testing::run_task(remote_runner::terminate_processes(other));
    EXPECT_TRUE(listed(sleeper));

    EXPECT_TRUE(remote_runner::spawned_by(job.spawn_sink, pid));
    testing::run_task(remote_runner::terminate_processes(job.spawn_sink));
    EXPECT_FALSE(listed(sleeper));
}

TEST(ProcessTrees, StandardErrorTailIsBoundedAndRedacted) {
    StderrTail tail;
    redaction::Redactor r(std::vector<std::string>{"sk-split-secret"});
    tail.push("prefix sk-split-", r);
    tail.push("secret suffix", r);
    EXPECT_EQ(tail.text(), "prefix [REDACTED] suffix") << "a secret across two chunks is caught";
    tail.push(std::string(10'000, 'x'), r);
    EXPECT_EQ(tail.text(), std::string(4000, 'x'));
    tail.push("é", r);
    EXPECT_LE(tail.text().size(), 4000u);
    EXPECT_TRUE(tail.text().ends_with("é"));

    auto text = testing::run_task([]() -> core::Task<std::string> {
        core::process::Command c("sh");
        c.arg("-c").arg("printf 'token sk-split-secret' >&2");
        c.err = core::process::Stdio::pipe;
        auto child = core::process::spawn(co_await core::asio::this_coro::executor, c).value();
        auto tail = stderr_tail(child.take_stderr(), redaction::Redactor(std::vector<std::string>{"sk-split-secret"}));
        auto exit = co_await child.wait();
        EXPECT_TRUE(exit);
        core::asio::steady_timer settle(co_await core::asio::this_coro::executor, std::chrono::milliseconds(100));
        co_await settle.async_wait(core::asio::use_awaitable);
        co_return tail->text();
    }());
    EXPECT_EQ(text, "token [REDACTED]");
}

TEST(ProcessTrees, CollectingStandardErrorDoesNotHangOnAGrandchild) {
    testing::LogCapture logs("nubo_agent::cli");
    auto read = [](const std::string& script) {
        return testing::run_task([](std::string script) -> core::Task<std::string> {
            core::process::Command c("sh");
            c.arg("-c").arg(script);
            c.err = core::process::Stdio::pipe;
            auto child = core::process::spawn(co_await core::asio::this_coro::executor, c).value();
            StderrReader reader(std::move(*child.take_stderr()));
            auto exit = co_await child.wait();
            (void)exit;
            co_return co_await collect_stderr(std::move(reader));
        }(script));
    };
    EXPECT_EQ(read("echo boom >&2"), "boom\n");
    auto started = std::chrono::steady_clock::now();
    // The grandchild keeps the pipe open long after its parent ended.
    EXPECT_EQ(read("echo early >&2; sleep 5 >/dev/null &"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(logs.with_message("Stderr pipe remained open after CLI exit").size(), 1u);
}

}  // namespace
}  // namespace nubo::cli
