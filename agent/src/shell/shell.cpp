#include "agent/src/shell/shell.hpp"

#include "agent/src/cli/environment.hpp"
#include "agent/src/cli/job_user.hpp"

#include "core/utf8.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>

namespace nubo::shell {

namespace {
constexpr const char* kShell = "/bin/zsh";
constexpr std::chrono::seconds kExitGrace{5};
using ChunkChannel = core::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
}  // namespace

struct RunningShell::Output {
    explicit Output(const core::Executor& ex) : chunks(ex, kChunksWaiting) {}
    ChunkChannel chunks;
    std::atomic<int> readers{2};
};

struct RunningShell::Waiter {
    std::optional<Result<core::process::Exit>> exit;
    std::atomic<bool> done{false};
    core::Notify finished;
};

namespace {

core::Task<void> read_pipe(core::process::Pipe pipe, std::shared_ptr<RunningShell::Output> output) {
    char buf[kChunkBytes];
    for (;;) {
        boost::system::error_code ec;
        std::size_t n = co_await pipe.async_read_some(core::asio::buffer(buf), core::asio::redirect_error(core::asio::use_awaitable, ec));
        if (n == 0 || ec) break;
        boost::system::error_code sent;
        // Waits while the channel is full; ends when nobody takes chunks any more.
        co_await output->chunks.async_send(boost::system::error_code{}, std::string(buf, n),
                                           core::asio::redirect_error(core::asio::use_awaitable, sent));
        if (sent) break;
    }
    // The end goes through the channel behind the chunks: closing it would drop those still
    // buffered when the shell's reader lags behind.
    if (--output->readers == 0) {
        boost::system::error_code ignored;
        co_await output->chunks.async_send(core::asio::error::eof, std::string(),
                                           core::asio::redirect_error(core::asio::use_awaitable, ignored));
    }
}

}  // namespace

Result<RunningShell> spawn(const core::Executor& ex, const cli::JobContext& job, const std::filesystem::path& folder,
                           const std::string& command) {
    auto c = cli::job_command(job, kShell);
    c.arg("-c").arg(command);
    c.folder = folder.string();
    c.in = core::process::Stdio::null;
    c.out = core::process::Stdio::pipe;
    c.err = core::process::Stdio::pipe;
    // The runner's own variables (its token, the keys it holds) stay out of a chat's shell, as
    // out of every other child: only the allowed host variables go through.
    if (auto env = cli::configure_child_environment(job, c, {}); !env)
        return fail(std::move(env.error()).add_context(std::string("failed to start ") + kShell));
    auto child = core::process::spawn(ex, c);
    if (!child) return fail(std::move(child.error()).add_context(std::string("failed to start ") + kShell));
    if (child->pid() <= 0) return fail("shell process has no pid");

    RunningShell shell;
    shell.pid_ = static_cast<std::uint32_t>(child->pid());
    shell.output_ = std::make_shared<RunningShell::Output>(ex);
    shell.waiter_ = std::make_shared<RunningShell::Waiter>();
    core::spawn(ex, read_pipe(std::move(*child->take_stdout()), shell.output_), "shell stdout");
    core::spawn(ex, read_pipe(std::move(*child->take_stderr()), shell.output_), "shell stderr");
    core::spawn(
        ex,
        [](core::process::Child child, std::shared_ptr<RunningShell::Waiter> waiter) -> core::Task<void> {
            auto exit = co_await child.wait();
            waiter->exit.emplace(std::move(exit));
            waiter->done.store(true);
            waiter->finished.notify_one();
        }(std::move(*child), shell.waiter_),
        "shell waiter");
    return shell;
}

core::Task<std::optional<std::string>> RunningShell::next_chunk() {
    boost::system::error_code ec;
    auto chunk = co_await output_->chunks.async_receive(core::asio::redirect_error(core::asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    co_return chunk;
}

core::Task<std::optional<int>> RunningShell::wait() {
    using namespace core::asio::experimental::awaitable_operators;
    // The output is not read any more: readers that still wait on it stop.
    output_->chunks.close();
    core::asio::steady_timer grace(co_await core::asio::this_coro::executor, kExitGrace);
    while (!waiter_->done.load()) {
        auto woke = co_await (waiter_->finished.wait() || grace.async_wait(core::asio::use_awaitable));
        if (woke.index() == 1) co_return std::nullopt;
    }
    const auto& exit = *waiter_->exit;
    if (!exit) co_return std::nullopt;
    co_return exit->code;
}

void Tail::push(std::string_view chunk) {
    total_ += chunk.size();
    if (chunk.size() < limit_) {
        bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
        while (bytes_.size() > limit_) bytes_.pop_front();
    } else {
        bytes_.assign(chunk.end() - static_cast<long>(limit_), chunk.end());
    }
}

std::string Tail::text() const { return core::repair_utf8(std::string(bytes_.begin(), bytes_.end())); }

}  // namespace nubo::shell
