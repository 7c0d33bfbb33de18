#pragma once
// The folder a job works in on the device, relative to the runner's root.
#include "core/error.hpp"
#include "shared/src/runners/job.hpp"

#include <optional>
#include <string_view>

namespace nubo::runs {
struct AgentSession;
}
namespace nubo::quests {
struct AgentTask;
}

namespace nubo::runner_server {

// A quest-room answer works in "room-answers/<session>", any other session in its own folder,
// which must stay a relative path without "..". A quest brings its repository and branches.
Result<runners::RunnerWorkspace> workspace_for(const runs::AgentSession& session,
                                               const std::optional<quests::AgentTask>& quest, std::string_view kind,
                                               bool forks);

// Whether a workspace key is a quest-room answer's: exactly "room-answers/" and a UUID.
bool room_answer_workspace_key(std::string_view key);

}  // namespace nubo::runner_server
