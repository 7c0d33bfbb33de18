#pragma once
// A child program watched from the asynchronous runtime: its piped streams as asio descriptors
// and its end awaited through a pidfd, so no thread blocks on it.
#include "core/process.hpp"
#include "core/runtime.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <memory>
#include <optional>

namespace nubo::core::process {

using Pipe = asio::posix::stream_descriptor;

struct Exit {
    std::optional<int> code;    // a normal exit
    std::optional<int> signal;  // the signal that ended it
    bool success() const { return code == 0; }
};

class Child {
public:
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // A child that was not waited for is reaped in the background; with kill_on_drop it is
    // killed first.
    ~Child();

    pid_t pid() const;
    // The pipes of the streams the command piped; each can be taken once.
    std::optional<Pipe> take_stdin();
    std::optional<Pipe> take_stdout();
    std::optional<Pipe> take_stderr();
    // Kill the child when this handle is dropped before it was waited for.
    void kill_on_drop(bool on);
    // Sends a signal while the child has not been reaped; false otherwise.
    bool signal(int sig);
    // Waits for the child to end and reaps it. Called once.
    Task<Result<Exit>> wait();

private:
    struct State;
    explicit Child(std::unique_ptr<State> s);
    friend Result<Child> spawn(const Executor& ex, const Command& command);
    std::unique_ptr<State> s_;
};

// Starts the command; its pipes and the wait belong to `ex`.
Result<Child> spawn(const Executor& ex, const Command& command);

// Reads a pipe to its end (or to the first read error) into one text.
Task<std::string> read_all(Pipe pipe);

}  // namespace nubo::core::process
