#pragma once
// Parts of a job that the job builder loads beside its other reads: the publish order of a quest's
// pull request and the omp back-end's configuration.
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "shared/src/runners/job.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nubo::core::db {
class Session;
}
namespace nubo::runs {
struct AgentSession;
}
namespace nubo::quests {
struct AgentTask;
}

namespace nubo::runner_server {

// How a publish run, or a follow-up of a quest that has its pull request, commits, pushes and opens
// or updates the pull request; none for other runs. Refuses a publish run without a quest, a quest
// without a repository and a follow-up whose pull-request address is not one.
Result<std::optional<runners::RunnerPublish>> publish_payload_in(core::db::Session& s, const std::string& kind,
                                                                 const std::optional<quests::AgentTask>& quest,
                                                                 const runs::AgentSession& session);

struct OmpConfig {
    std::string text{};
    std::vector<std::string> secrets{};  // the granted keys it refers to, sorted
};
// The agent's omp configuration for a run on omp (never for publishing), with the granted keys it
// refers to; the ones it refers to without a grant are named in a warning.
Result<std::optional<OmpConfig>> resolved_omp_config_in(core::db::Session& s, const std::string& kind,
                                                        const std::string& backend, const Uuid& agent);

}  // namespace nubo::runner_server
