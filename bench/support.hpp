#pragma once
// What the benchmark programs share: stopping with a message, and the value of a Result or a stop.
#include "core/error.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace nubo::bench {

[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "error: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T must(Result<T> r, std::string_view doing) {
    if (!r) die(fmt::format("{}: {}", doing, r.error().what()));
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The time of each of `times` calls of read(i), in microseconds.
template <class F>
std::vector<double> timed(int times, F&& read) {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) {
        auto start = std::chrono::steady_clock::now();
        read(i);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return micros;
}

// The p-quantile (0..1) of times in microseconds, in milliseconds; sorts them.
inline double percentile_ms(std::vector<double>& micros, double p) {
    std::ranges::sort(micros);
    auto at = static_cast<std::size_t>(p * static_cast<double>(micros.size() - 1));
    return micros[at] / 1000.0;
}

}  // namespace nubo::bench
