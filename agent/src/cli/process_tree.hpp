#pragma once
// The children that coding-agent programs start, and ending them: every child a run starts is
// recorded with its start time, whole process trees are ended politely and then by force, and a
// child's standard error is kept (a redacted tail, or the whole text of a finished child).
#include "agent/src/cli/events.hpp"
#include "agent/src/cli/job.hpp"

#include "core/child.hpp"
#include "shared/src/redaction/redactor.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nubo::cli {

// When the process started, in microseconds since the Unix epoch: its start in clock ticks after
// boot (/proc/<pid>/stat) plus the boot time. The same for one process every time it is asked;
// none when the process is gone.
std::optional<std::uint64_t> process_start_us(std::uint32_t pid);
// The parent of a live process; none when it is gone.
std::optional<std::uint32_t> process_parent(std::uint32_t pid);

// Records a child that was just started in the job's spawn sink and reports it as ChildStarted.
void note_spawn(const JobContext& job, const EventSender* events, std::optional<std::uint32_t> pid);

// pid -> parent pid of every process, from one listing; none when ps cannot be started.
core::Task<std::optional<std::map<std::uint32_t, std::uint32_t>>> process_parents();
// The parent map of a `ps -axo pid=,ppid=` listing.
std::map<std::uint32_t, std::uint32_t> parse_parents(std::string_view listing);
// The roots and all their descendants, roots first, then depth first.
std::vector<std::uint32_t> process_trees(const std::vector<std::uint32_t>& roots,
                                         const std::map<std::uint32_t, std::uint32_t>& parents);
// Ends every root and its descendants: SIGTERM, half a second, SIGKILL. Never fails; without a
// listing nothing is killed.
core::Task<void> kill_process_trees(std::vector<std::uint32_t> roots);

// kill() for that one process. 0 and ids past the largest pid, which kill() would take for a
// process group or every process, are refused: -1 with ESRCH.
int signal_process(std::uint32_t pid, int sig);

// One line of `ps -axo pid=,ppid=,etime=,command=`.
struct ListedProcess {
    std::uint32_t pid = 0;
    std::uint32_t parent = 0;
    std::uint64_t elapsed_secs = 0;
    std::string command;
};
std::vector<ListedProcess> parse_listing(std::string_view listing);
// Of the root's descendants (never the root), those started within `max_age` whose command names
// none of the spared fragments; only the tops of their subtrees.
std::vector<std::uint32_t> recent_descendant_tops(const std::vector<ListedProcess>& listing, std::uint32_t root,
                                                  std::chrono::milliseconds max_age,
                                                  const std::vector<std::string>& spared);
// Ends those, leaving the root and long-running helpers alone (a turn that was interrupted).
core::Task<void> kill_recent_descendants(std::uint32_t root, std::chrono::milliseconds max_age,
                                         std::vector<std::string> spared);

// The last 4,000 bytes of a child's standard error, redacted, filled in the background.
class StderrTail {
public:
    static constexpr std::size_t kLimit = 4000;
    std::string text() const {
        std::lock_guard g(mutex_);
        return text_;
    }
    // Appends a chunk, redacts the whole tail (a secret split across chunks is caught once both
    // halves are in) and keeps its last kLimit bytes, cut at a character.
    void push(std::string_view chunk, const redaction::Redactor& redactor);

private:
    mutable std::mutex mutex_;  // guards text_
    std::string text_;
};
std::shared_ptr<StderrTail> stderr_tail(std::optional<core::process::Pipe> pipe, redaction::Redactor redactor);

// A task that reads a finished child's whole standard error.
class StderrReader {
public:
    explicit StderrReader(core::process::Pipe pipe);
    struct State;

private:
    friend core::Task<std::string> collect_stderr(StderrReader reader);
    std::shared_ptr<State> s_;
};
// Its text; an empty text, with a warning, when a grandchild still holds the pipe a second later.
core::Task<std::string> collect_stderr(StderrReader reader);

}  // namespace nubo::cli
