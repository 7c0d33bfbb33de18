#include "core/runtime.hpp"

#include "core/crypto/openssl.hpp"
#include "core/log/log.hpp"

#include <algorithm>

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

asio::execution_context::id BlockingJobs::id;

BlockingJobs::BlockingJobs(asio::execution_context& context) : asio::execution_context::service(context) {}

void BlockingJobs::started() {
    std::lock_guard lock(mutex_);
    ++running_;
}

void BlockingJobs::finished() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
}

void BlockingJobs::shutdown() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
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
