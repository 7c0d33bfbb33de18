#pragma once
// The start-up sequence of nubo-api, from the environment to serving.
#include "core/runtime.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nubo::startup {

// The steps before any thread exists: the .env file, the login-link command and the secrets
// keys, which must leave the environment before a thread or child could read them. Gives an exit
// status when the process is done (login-link), else nothing.
std::optional<int> before_runtime(const std::vector<std::string>& args);

// Runs the rest of start-up and then serves until serving ends; gives the process's exit status.
core::Task<int> run(core::Runtime& runtime);

}  // namespace nubo::startup
