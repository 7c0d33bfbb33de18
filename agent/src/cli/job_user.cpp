#include "agent/src/cli/job_user.hpp"

#include "core/env.hpp"

#include <limits>

namespace nubo::cli {

namespace {
std::optional<std::uint32_t> id_setting(const char* name) {
    auto value = core::env::get(name);
    if (!value) return std::nullopt;
    auto n = core::env::parse_uint(*value);
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}
}  // namespace

std::optional<JobUser> job_user() {
    auto uid = id_setting("WORLD_RUNNER_JOB_UID");
    auto gid = id_setting("WORLD_RUNNER_JOB_GID");
    if (!uid || !gid) return std::nullopt;
    return JobUser{*uid, *gid};
}

}  // namespace nubo::cli
