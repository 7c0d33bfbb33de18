#pragma once
// The asynchronous runtime: one io_context run by a thread per core, a separate pool for
// blocking work, and helpers to start tasks on them.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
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
// at exit, before OpenSSL's own clean-up and before any io_context that outlives main.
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
// Resumes the awaiting coroutine on its executor. The work held on that executor is given up
// only once the dispatch has returned: until then its io_context cannot run out of work, so its
// run() cannot return and let the context be destroyed under the dispatch.
template <class Work, class Handler>
void hand_back(Work& work, Handler&& handler) {
    asio::dispatch(work.get_executor(), std::forward<Handler>(handler));
    work.reset();
}
}  // namespace detail

// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own executor.
template <class F>
Task<std::invoke_result_t<F>> blocking(F fn) {
    using T = std::invoke_result_t<F>;
    auto ex = co_await asio::this_coro::executor;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [&](auto handler) {
                asio::post(blocking_pool(), [&, work = asio::make_work_guard(ex), handler = std::move(handler)]() mutable {
                    try {
                        fn();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    detail::hand_back(work, std::move(handler));
                });
            },
            asio::use_awaitable);
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> out;
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [&](auto handler) {
                asio::post(blocking_pool(), [&, work = asio::make_work_guard(ex), handler = std::move(handler)]() mutable {
                    try {
                        out.emplace(fn());
                    } catch (...) {
                        error = std::current_exception();
                    }
                    detail::hand_back(work, std::move(handler));
                });
            },
            asio::use_awaitable);
        if (error) std::rethrow_exception(error);
        co_return std::move(*out);
    }
}

}  // namespace nubo::core
