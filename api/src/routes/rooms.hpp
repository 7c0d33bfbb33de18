#pragma once
// Quest rooms: who may enter one and who owns it, its members, posting in it, its questions, and
// the crew preview. Refusals answer {"error": sentence}, a bare status its reason phrase.
#include "api/src/http_errors.hpp"
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/quests/task.hpp"
#include "shared/src/rooms/rooms.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::routes::rooms {

// The quest entered and whether the caller came in only as a room guest.
struct RoomEntry {
    nubo::quests::AgentTask quest;
    bool guest = false;
};

// {"error": text}.
api::ApiError refuse(int status, std::string text);
// {"error": the status's reason phrase, or "refused"}.
api::ApiError refuse(int status);
// A store fault, logged, answered with its status's reason phrase.
api::ApiError failure(const Error& cause);

// The quest by the quest rule, else (only after a 403) by the room rule; the refusal is a bare
// status.
core::Task<api::ApiResult<RoomEntry>> room_access(const api::AppState& state, const orgs::Viewer& viewer,
                                                  const Uuid& quest);
// The same, resolved to the quest whose room it is.
core::Task<api::ApiResult<RoomEntry>> canonical_room_access(const api::AppState& state, const orgs::Viewer& viewer,
                                                            const Uuid& quest);
// The room quest when the caller owns the room; the refusal is ready to answer.
core::Task<api::ApiResult<nubo::quests::AgentTask>> owner_task(const api::AppState& state, const orgs::Viewer& viewer,
                                                         const Uuid& quest);
// The person's name, else "someone".
core::Task<std::string> name_of(const api::AppState& state, const Uuid& user);
// The one agent a typed name means in the room; none when a person of the room carries it or
// several agents do.
std::optional<nubo::agents::WorldAgent> named_agent(std::string_view name, const std::vector<nubo::rooms::RoomMember>& members,
                                              const std::vector<nubo::agents::WorldAgent>& agents);

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::rooms
