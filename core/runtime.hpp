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

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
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

// The blocking jobs that still have to hand back to one execution context. Destroying a context
// shuts its services down first, and this one waits for those jobs there: a job never touches a
// context, nor the coroutine frames it resumes, after the context is gone, even one that was
// stopped rather than run out of work.
class BlockingJobs final : public asio::execution_context::service {
public:
    using key_type = BlockingJobs;
    static asio::execution_context::id id;

    explicit BlockingJobs(asio::execution_context& context);
    void started();
    void finished();

private:
    void shutdown() override;

    std::mutex mutex_;  // guards running_
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

// A blocking job's way back to the awaiting coroutine. It holds work on the coroutine's executor,
// and a place among its context's running jobs, until the dispatch of the completion has
// returned (or the job is dropped unrun): until then the context cannot run out of work, nor be
// destroyed under the dispatch.
class HandBack {
public:
    explicit HandBack(const Executor& ex)
        : work_(ex), jobs_(&asio::use_service<BlockingJobs>(asio::query(ex, asio::execution::context))) {
        jobs_->started();
    }
    HandBack(HandBack&& o) noexcept : work_(std::move(o.work_)), jobs_(std::exchange(o.jobs_, nullptr)) {}
    HandBack& operator=(HandBack&&) = delete;
    ~HandBack() { release(); }

    template <class Handler>
    void operator()(Handler&& handler) {
        asio::dispatch(work_.get_executor(), std::forward<Handler>(handler));
        release();
    }

private:
    void release() {
        work_.reset();
        if (jobs_) std::exchange(jobs_, nullptr)->finished();
    }

    asio::executor_work_guard<Executor> work_;
    BlockingJobs* jobs_;
};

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
                asio::post(blocking_pool(), [&, back = detail::HandBack(ex), handler = std::move(handler)]() mutable {
                    try {
                        fn();
                    } catch (...) {
                        error = std::current_exception();
                    }
                    back(std::move(handler));
                });
            },
            asio::use_awaitable);
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> out;
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [&](auto handler) {
                asio::post(blocking_pool(), [&, back = detail::HandBack(ex), handler = std::move(handler)]() mutable {
                    try {
                        out.emplace(fn());
                    } catch (...) {
                        error = std::current_exception();
                    }
                    back(std::move(handler));
                });
            },
            asio::use_awaitable);
        if (error) std::rethrow_exception(error);
        co_return std::move(*out);
    }
}

}  // namespace nubo::core
