#pragma once
// The asynchronous runtime: one io_context run by a thread per core, a separate pool for
// blocking work, and helpers to start tasks on them.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace nubo::core {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;
template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
public:
    // threads == 0: one per core.
    explicit Runtime(unsigned threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    Executor executor() { return io_.get_executor(); }
    unsigned threads() const { return threads_; }

    // Runs the io_context on `threads()` threads (the caller's included) until stop() or until
    // it runs out of work.
    void run();
    void stop() { io_.stop(); }

private:
    asio::io_context io_;
    unsigned threads_;
};

// The process-wide pool for blocking work (database calls, files, waiting on children). It ends
// at exit, before OpenSSL's own clean-up.
asio::thread_pool& blocking_pool();

namespace detail {
void log_task_failure(const char* name, std::exception_ptr ep);
}

// Starts a task that nobody awaits. An exception that escapes it is logged, never rethrown.
template <class Ex>
void spawn(Ex&& ex, Task<void> task, const char* name = "task") {
    asio::co_spawn(std::forward<Ex>(ex), std::move(task), [name](std::exception_ptr ep) {
        if (ep) detail::log_task_failure(name, ep);
    });
}

namespace detail {
// Runs `job` on the blocking pool and resumes on the awaiting coroutine's executor, rethrowing what
// the job threw. Compiled once, so that blocking() stays a small template in the many files that
// call it.
Task<void> run_blocking(std::move_only_function<void()> job);
}  // namespace detail

// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own executor.
template <class F>
Task<std::invoke_result_t<F>> blocking(F fn) {
    using T = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<T>) {
        co_await detail::run_blocking([&] { fn(); });
    } else {
        std::optional<T> out;
        co_await detail::run_blocking([&] { out.emplace(fn()); });
        co_return std::move(*out);
    }
}

}  // namespace nubo::core
