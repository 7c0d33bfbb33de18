// The chat shell's child: output as bounded chunks, how it ended, and the kept tail.
#include "agent/src/shell/shell.hpp"

#include "core/tests/support/run.hpp"
#include "core/tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace nubo::shell {
namespace {

using testing::TempDir;

struct Ran {
    std::string output;
    std::size_t chunks = 0;
    std::size_t largest = 0;
    std::optional<int> code;
};

Ran run_shell(const std::filesystem::path& folder, const std::string& command, bool kill_it = false) {
    return testing::run_task([](std::filesystem::path folder, std::string command, bool kill_it) -> core::Task<Ran> {
        cli::JobContext job;
        auto shell = spawn(co_await core::asio::this_coro::executor, job, folder, command);
        Ran ran;
        if (!shell) {
            ran.output = shell.error().what();
            co_return ran;
        }
        if (kill_it) ::kill(static_cast<pid_t>(shell->pid()), SIGKILL);
        while (auto chunk = co_await shell->next_chunk()) {
            ran.output += *chunk;
            ++ran.chunks;
            ran.largest = std::max(ran.largest, chunk->size());
        }
        ran.code = co_await shell->wait();
        co_return ran;
    }(folder, command, kill_it));
}

TEST(ShellChild, OutputAndHowItEnded) {
    TempDir dir;
    auto ran = run_shell(dir.path(), "echo out; echo err >&2; exit 7");
    EXPECT_NE(ran.output.find("out\n"), std::string::npos);
    EXPECT_NE(ran.output.find("err\n"), std::string::npos) << "standard error comes as chunks too";
    EXPECT_EQ(ran.code, 7);

    ran = run_shell(dir.path(), "pwd; head -c 100000 /dev/zero | tr '\\0' x");
    EXPECT_TRUE(ran.output.starts_with(std::filesystem::canonical(dir.path()).string() + "\n"));
    EXPECT_EQ(ran.output.size(), std::filesystem::canonical(dir.path()).string().size() + 1 + 100000);
    EXPECT_LE(ran.largest, kChunkBytes);
    EXPECT_EQ(ran.code, 0);

    EXPECT_EQ(run_shell(dir.path(), "sleep 30", true).code, std::nullopt) << "ended by a signal";

    auto missing = run_shell(dir / "gone", "true");
    EXPECT_TRUE(missing.output.starts_with("failed to start /bin/zsh: ")) << missing.output;
}

TEST(ShellChild, TailKeepsTheLastBytesAndCountsAll) {
    Tail tail(10);
    tail.push("aaaa");
    tail.push("bbbb");
    tail.push("cccc");
    EXPECT_EQ(tail.text(), "aabbbbcccc");
    EXPECT_EQ(tail.total(), 12u);
    EXPECT_TRUE(tail.truncated());

    Tail big(10);
    big.push("0123456789abcdefghijklmno");
    EXPECT_EQ(big.text(), "fghijklmno");
    Tail exact(10);
    exact.push("xx");
    exact.push("0123456789");
    EXPECT_EQ(exact.text(), "0123456789");
    EXPECT_FALSE(Tail(10).truncated());

    Tail cut(3);
    cut.push("aé");  // 61 C3 A9
    cut.push("bc");
    EXPECT_EQ(cut.text(), "\xEF\xBF\xBD" "bc") << "a character cut at the front";
}

}  // namespace
}  // namespace nubo::shell
