#pragma once
// The one gate through which the world routes load a quest for the signed-in person.
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/quests/task.hpp"

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::world {

// The quest when the caller may act on it. A quest outside the caller's active organisation is
// absent (404); otherwise an admin, the quest's own person, or a writer on its assigned agent
// when that agent is public or theirs may; anyone else gets 403. internal() on a failed read.
core::Task<api::ApiResult<quests::AgentTask>> quest_task(const api::AppState& state, const orgs::Viewer& viewer,
                                                         const Uuid& quest);

}  // namespace nubo::routes::world
