#include "core/runtime.hpp"

#include "core/crypto/openssl.hpp"
#include "core/log/log.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace nubo::core {

Runtime::Runtime(unsigned threads)
    : io_(static_cast<int>(threads ? threads : std::max(1u, std::thread::hardware_concurrency()))),
      threads_(threads ? threads : std::max(1u, std::thread::hardware_concurrency())) {}

Runtime::~Runtime() { io_.stop(); }

void Runtime::run() {
    auto guard = asio::make_work_guard(io_);
    std::vector<std::thread> workers;
    workers.reserve(threads_ - 1);
    for (unsigned i = 1; i < threads_; ++i) workers.emplace_back([this] { io_.run(); });
    io_.run();
    for (auto& t : workers) t.join();
}

asio::thread_pool& blocking_pool() {
    // OpenSSL frees what a thread held when the thread ends, unless its clean-up at exit has
    // already run. Started before the pool, its clean-up runs after the pool's threads are gone.
    [[maybe_unused]] static const bool openssl = (crypto::start_openssl(), true);
    // Sized for many concurrent waits on the database: these threads mostly sleep in libpq.
    static asio::thread_pool pool(std::max(16u, 4 * std::thread::hardware_concurrency()));
    return pool;
}

namespace detail {

namespace {

// The blocking jobs that still have to hand back to one execution context. Destroying a context
// shuts its services down first, and this one waits for those jobs there: a job never touches a
// context, nor the coroutine frames it resumes, after the context is gone, even one that was
// stopped rather than run out of work.
class BlockingJobs final : public asio::execution_context::service {
public:
    using key_type = BlockingJobs;
    static asio::execution_context::id id;

    explicit BlockingJobs(asio::execution_context& context) : asio::execution_context::service(context) {}

    void started() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void finished() {
        std::lock_guard lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
    }

private:
    void shutdown() override {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

    std::mutex mutex_;  // guards running_
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

asio::execution_context::id BlockingJobs::id;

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

}  // namespace

Task<void> run_blocking(std::move_only_function<void()> job) {
    auto ex = co_await asio::this_coro::executor;
    std::exception_ptr error;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
            asio::post(blocking_pool(), [&, back = HandBack(ex), handler = std::move(handler)]() mutable {
                try {
                    job();
                } catch (...) {
                    error = std::current_exception();
                }
                back(std::move(handler));
            });
        },
        asio::use_awaitable);
    if (error) std::rethrow_exception(error);
}

void log_task_failure(const char* name, std::exception_ptr ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        log::error("nubo::runtime", "Task ended with an exception", {{"task", name}, {"error", e.what()}});
    } catch (...) {
        log::error("nubo::runtime", "Task ended with an exception", {{"task", name}});
    }
}
}  // namespace detail

}  // namespace nubo::core
