#include "agent/src/remote_runner/shell_job.hpp"

#include "agent/src/cli/environment.hpp"
#include "agent/src/cli/process_tree.hpp"
#include "agent/src/remote_runner/sleep.hpp"
#include "agent/src/remote_runner/workspaces/prepare.hpp"
#include "agent/src/shell/shell.hpp"

#include "shared/src/runners/job.hpp"

#include "core/broadcast.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <deque>
#include <mutex>

namespace nubo::remote_runner {

namespace {

using namespace core::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kCancelled = "cancelled";
constexpr std::string_view kTimedOut = "timed out";
constexpr std::size_t kFlushAt = 32'768;
constexpr std::size_t kChunksHeld = 128;
constexpr std::chrono::milliseconds kTick{400};
constexpr std::chrono::seconds kQuietUpload{2};
// After the deadline's kill, a child that escaped the tree may keep the pipes open for ever.
constexpr std::chrono::seconds kPipesAfterKill{5};

// The shell's chunks, taken off its channel by a task of their own, so that waiting for the next
// one can be cut short by a timer without ever losing a chunk.
struct Chunks {
    std::mutex mutex;  // guards queue and ended
    std::deque<std::string> queue;
    bool ended = false;
    core::Notify arrived;
    core::Notify taken;
};

core::Task<void> pump(shell::RunningShell shell, std::shared_ptr<Chunks> chunks) {
    for (;;) {
        for (;;) {
            {
                std::lock_guard g(chunks->mutex);
                if (chunks->queue.size() < kChunksHeld) break;
            }
            co_await chunks->taken.wait();
        }
        auto chunk = co_await shell.next_chunk();
        {
            std::lock_guard g(chunks->mutex);
            if (chunk) chunks->queue.push_back(std::move(*chunk));
            else chunks->ended = true;
        }
        chunks->arrived.notify_one();
        if (!chunk) co_return;
    }
}

// One root; g++ 12 cannot keep a braced list alive across a co_await in the caller.
core::Task<void> kill_tree(std::uint32_t pid) {
    std::vector<std::uint32_t> roots(1, pid);
    co_await cli::kill_process_trees(std::move(roots));
}

core::Task<void> cancel(std::optional<std::string>& reason, std::uint32_t pid) {
    if (reason) co_return;
    reason = std::string(kCancelled);
    co_await kill_tree(pid);
}

// The deadline, unless the limit is too far off for the clock: then there is none.
std::optional<Clock::time_point> deadline_of(Clock::time_point start, std::uint64_t secs) {
    auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - start).count();
    if (secs > static_cast<std::uint64_t>(room)) return std::nullopt;
    return start + std::chrono::seconds(secs);
}

std::uint64_t ms_between(Clock::time_point from, Clock::time_point to) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

shell::ShellFinish failed_shell(std::string error) {
    shell::ShellFinish finish;
    finish.status = "failed";
    finish.error = std::move(error);
    return finish;
}

core::Task<void> flush_shell(const RunnerApi& api, const Uuid& shell_id, std::string& pending, std::uint64_t& sent,
                             std::optional<std::string>& reason, std::uint32_t pid) {
    auto text = std::exchange(pending, std::string());
    auto remaining = sent >= kShellOutputLimit ? 0 : kShellOutputLimit - sent;
    if (text.size() > remaining) text.resize(core::char_floor(text, remaining));
    sent += text.size();
    // Named: g++ 12 destroys an aggregate temporary inside a co_await expression twice.
    shell::ShellOutput output;
    output.chunk = std::move(text);
    auto answer = co_await api.shell_output(shell_id, output);
    if (!answer) {
        core::log::warn(kLogTarget, "shell output upload failed", {{"error", answer.error().what()}});
        co_return;
    }
    if (*answer) co_await cancel(reason, pid);
}

core::Task<Result<>> execute_shell(RunnerApi api, std::filesystem::path root, shell::ShellJob job,
                                   cli::JobContext context) {
    core::log::info(kLogTarget, "Running a shell command from chat", {{"run_id", core::to_string(job.id)}});
    runners::RunnerWorkspace workspace;
    workspace.key = job.workspace_key;
    auto folder = co_await workspaces::prepare_workspace(context, root, std::move(workspace));
    if (!folder) co_return std::unexpected(std::move(folder.error()));

    auto ex = co_await core::asio::this_coro::executor;
    auto started = Clock::now();
    auto running = shell::spawn(ex, context, *folder, job.command);
    if (!running) co_return co_await api.shell_finish(job.id, failed_shell(running.error().what()));
    const auto pid = running->pid();

    // The shell's environment holds no host secret, but a command can still print one it reads
    // from a file; what goes up and what is stored are masked alike.
    const auto redactor = cli::host_redactor();
    redaction::StreamRedactor stream(redactor);
    shell::Tail tail(kShellOutputLimit);
    std::string pending;
    std::uint64_t sent = 0;
    std::optional<std::string> reason;
    auto deadline = deadline_of(started, job.timeout_secs);
    std::optional<Clock::time_point> give_up;
    auto last_flush = started;
    auto next_tick = started + kTick;

    auto chunks = std::make_shared<Chunks>();
    core::spawn(ex, pump(*running, chunks), "shell output");
    for (;;) {
        std::deque<std::string> arrived;
        bool ended = false;
        {
            std::lock_guard g(chunks->mutex);
            arrived.swap(chunks->queue);
            ended = chunks->ended;
        }
        if (!arrived.empty()) chunks->taken.notify_one();
        for (auto& chunk : arrived) {
            tail.push(chunk);
            pending += stream.push(core::repair_utf8(chunk));
            if (pending.size() > kFlushAt) {
                co_await flush_shell(api, job.id, pending, sent, reason, pid);
                last_flush = Clock::now();
            }
        }
        if (ended) {
            pending += stream.finish();
            if (!pending.empty()) co_await flush_shell(api, job.id, pending, sent, reason, pid);
            break;
        }
        auto now = Clock::now();
        if (give_up && now >= *give_up) break;
        if (deadline && now >= *deadline) {
            deadline.reset();
            if (!reason) {
                reason = std::string(kTimedOut);
                co_await kill_tree(pid);
                give_up = Clock::now() + kPipesAfterKill;
            }
            continue;
        }
        if (now >= next_tick) {
            next_tick = now + kTick;
            if (!pending.empty() || now - last_flush >= kQuietUpload) {
                co_await flush_shell(api, job.id, pending, sent, reason, pid);
                last_flush = Clock::now();
            }
            continue;
        }
        auto wake = next_tick;
        if (deadline) wake = std::min(wake, *deadline);
        if (give_up) wake = std::min(wake, *give_up);
        co_await (chunks->arrived.wait() || sleep_until(wake));
    }

    auto code = co_await running->wait();
    shell::ShellFinish finish;
    finish.duration_ms = static_cast<std::int64_t>(ms_between(started, Clock::now()));
    if (reason == kCancelled) {
        finish.status = std::string(kCancelled);
    } else if (reason) {
        finish.status = std::string("failed");
        finish.error = std::string("timed out after ") + std::to_string(job.timeout_secs) + "s";
    } else if (code) {
        finish.status = std::string("done");
        finish.exit_code = *code;
    } else {
        finish.status = std::string("failed");
        finish.error = std::string("the command did not exit cleanly");
    }
    finish.output = redactor.redact(tail.text());
    finish.truncated = tail.truncated();
    finish.total_bytes = static_cast<std::int64_t>(tail.total());
    co_return co_await api.shell_finish(job.id, finish);
}

}  // namespace nubo::remote_runner
