#pragma once
// The Unix user that jobs run as, when the host gives jobs users of their own.
#include <cstdint>
#include <optional>

namespace nubo::cli {

struct JobUser {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    bool operator==(const JobUser&) const = default;
};

// From WORLD_RUNNER_JOB_UID and WORLD_RUNNER_JOB_GID, each an unsigned 32-bit decimal ("+" allowed
// in front); none when either is unset or not such a number.
std::optional<JobUser> job_user();

}  // namespace nubo::cli
