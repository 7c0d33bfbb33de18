#pragma once
// What the benchmark programs share: stopping with a message, and the value of a Result or a stop.
#include "core/error.hpp"

#include <fmt/core.h>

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

}  // namespace nubo::bench
