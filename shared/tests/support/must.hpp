#pragma once
// A store call in a test that must succeed: its value, or an exception with the database's words,
// which fails the test.
#include "core/error.hpp"

#include <stdexcept>
#include <utility>

namespace nubo::testing {

template <class T>
T must(Result<T> r) {
    if (!r) throw std::runtime_error(r.error().what());
    return std::move(*r);
}

inline void must(Result<void> r) {
    if (!r) throw std::runtime_error(r.error().what());
}

}  // namespace nubo::testing
