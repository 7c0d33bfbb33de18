#pragma once
// The start-up sequence of nubo-api, from the environment to serving.
#include "core/runtime.hpp"

#include <string>
#include <vector>

namespace nubo::api {

// Runs start-up and then serves until serving ends; gives the process's exit status.
core::Task<int> run(core::Runtime& runtime, std::vector<std::string> args);

}  // namespace nubo::api
