#pragma once
// One command line run in /bin/zsh as the job's user, its standard output and error as one stream
// of byte chunks, and how the shell ended; and Tail, the last part of a long output with the count
// of all of it.
#include "agent/src/cli/job.hpp"

#include "core/child.hpp"
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace nubo::shell {

inline constexpr std::size_t kChunkBytes = 8192;
inline constexpr std::size_t kChunksWaiting = 128;

class RunningShell {
public:
    struct Output;
    struct Waiter;

    // The next chunk (at most kChunkBytes, never empty) from either pipe in the order the reads
    // completed; none once both pipes have ended.
    core::Task<std::optional<std::string>> next_chunk();
    // The exit code when the shell exited within 5 s; none after a signal, a failed wait or 5 s.
    core::Task<std::optional<int>> wait();
    std::uint32_t pid() const { return pid_; }

private:
    friend Result<RunningShell> spawn(const core::Executor& ex, const cli::JobContext& job,
                                      const std::filesystem::path& folder, const std::string& command);
    std::shared_ptr<Output> output_;
    std::shared_ptr<Waiter> waiter_;
    std::uint32_t pid_ = 0;
};

// Starts "/bin/zsh -c <command>" in the folder with nothing on standard input; its readers and
// waiter run on `ex`.
Result<RunningShell> spawn(const core::Executor& ex, const cli::JobContext& job, const std::filesystem::path& folder,
                           const std::string& command);

class Tail {
public:
    explicit Tail(std::size_t limit) : limit_(limit) {}
    void push(std::string_view chunk);
    // The kept bytes, ill-formed UTF-8 (a character cut at the front) replaced.
    std::string text() const;
    std::uint64_t total() const { return total_; }
    std::size_t limit() const { return limit_; }
    bool truncated() const { return total_ > limit_; }

private:
    std::deque<char> bytes_;
    std::size_t limit_;
    std::uint64_t total_ = 0;
};

}  // namespace nubo::shell
