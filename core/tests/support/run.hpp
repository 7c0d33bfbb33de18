#pragma once
// Runs coroutines to their end from a plain test body.
#include "core/runtime.hpp"

#include <exception>
#include <optional>

namespace nubo::testing {

// One io_context for the whole process, never destroyed: a blocking job may still be handing its
// result back when run() returns.
inline core::asio::io_context& test_io() {
    static auto* io = new core::asio::io_context;
    return *io;
}

// Runs the task on test_io() until it ends and gives its result; its exception is rethrown.
template <class T>
T run_task(core::Task<T> task) {
    auto& io = test_io();
    io.restart();
    std::optional<T> out;
    core::asio::co_spawn(
        io, [&]() -> core::Task<void> { out.emplace(co_await std::move(task)); },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    io.run();
    return std::move(*out);
}

inline void run_task(core::Task<void> task) {
    auto& io = test_io();
    io.restart();
    core::asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
    });
    io.run();
}

}  // namespace nubo::testing
