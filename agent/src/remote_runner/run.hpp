#pragma once
// Runner mode's main routine: reads the runner's settings, takes its secrets out of the
// environment, lays out the root, starts the local services and runs the control loop.
#include "core/error.hpp"
#include "core/runtime.hpp"

#include <array>
#include <string_view>

namespace nubo::remote_runner {

// Taken out of the process environment once read, before any service or job starts.
inline constexpr std::array<const char*, 12> kRemovedVariables = {
    "WORLD_RUNNER_TOKEN",
    "WORLD_RUNNER_STORAGE_ENDPOINT",
    "WORLD_RUNNER_STORAGE_REGION",
    "WORLD_RUNNER_STORAGE_BUCKET",
    "WORLD_RUNNER_STORAGE_ACCESS_KEY_ID",
    "WORLD_RUNNER_STORAGE_SECRET_ACCESS_KEY",
    "DATABASE_URL",
    "REDIS_URL",
    "AUTH_SECRET",
    "NEXTAUTH_SECRET",
    "GH_TOKEN",
    "GITHUB_TOKEN",
};

// Returns when the control loop returns (after a drain or a fatal stop), when the health server
// ends, or when a start-up step fails.
core::Task<Result<>> run();

}  // namespace nubo::remote_runner
