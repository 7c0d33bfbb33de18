#pragma once
// Why an agent could not be handed to another device, back-end or model.
#include "core/error.hpp"

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace nubo::runners {

struct HandoffRunnerError {
    struct AgentNotFound {};   // not there, or not the caller's
    struct RunnerNotFound {};  // not there, revoked, or not the caller's
    struct Busy {};            // work in flight
    struct Invalid {           // not acceptable, with the sentence to show
        std::string sentence;
    };
    struct Other {             // any other failure
        Error cause;
    };

    std::variant<AgentNotFound, RunnerNotFound, Busy, Invalid, Other> why;

    template <class W>
        requires(!std::same_as<std::remove_cvref_t<W>, Error>)
    HandoffRunnerError(W w) : why(std::move(w)) {}
    // A database error is Other, as it is.
    HandoffRunnerError(Error e) : why(Other{std::move(e)}) {}
};

}  // namespace nubo::runners
