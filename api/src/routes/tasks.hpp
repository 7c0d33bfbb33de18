#pragma once
// A person's quests: listing, creating, changing and deleting them. Every refusal is a bare
// status.
#include "api/src/http_errors.hpp"
#include "api/src/state_fwd.hpp"
#include "core/http/router.hpp"
#include "core/json/reader.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/milestones/milestones.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/quests/choice.hpp"
#include "shared/src/quests/task.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nubo::routes::tasks {

// The body of a new quest, with the quest option keys among its own.
struct CreateTask {
    std::string title{};
    std::optional<std::string> description{};
    std::optional<std::string> repo{};
    std::optional<std::string> priority{};
    std::optional<std::string> cli{};
    std::optional<std::string> model{};
    std::optional<std::string> kind{};
    std::optional<std::string> output_target{};
    std::optional<Uuid> assignee_user_id{};
    std::optional<Uuid> assigned_agent_id{};
    std::optional<Uuid> planner_agent_id{};
    std::optional<Uuid> implementer_agent_id{};
    std::optional<Uuid> reviewer_agent_id{};
    std::optional<std::string> external_source{};
    std::optional<std::string> external_id{};
    std::optional<std::string> external_url{};
    std::vector<nubo::milestones::NewMilestone> milestones{};
    bool wait_for_merge = false;
    std::optional<std::int64_t> time_limit_minutes{};
    std::optional<Uuid> team_id{};
    nubo::quests::QuestChoice choice{};

    static CreateTask read_json(core::json::Reader& r);
};

// Checks and creates the quest; also called without HTTP by the tool endpoint. The quest, its
// time limit, options, team assignment and milestones commit together or not at all.
core::Task<api::ApiResult<nubo::quests::AgentTask>> create(const api::AppState& state, const Uuid& user,
                                                     const nubo::orgs::Viewer& viewer, CreateTask body);

// One id-valued key of a quest change: missing, cleared (null or ""), an id, or refused (400).
struct IdAbsent {};
struct IdClear {};
struct IdRefused {};
using IdField = std::variant<IdAbsent, IdClear, Uuid, IdRefused>;
// Reads the key without taking it out of the body.
IdField uuid_field(const nlohmann::json& body, std::string_view key);

void register_routes(core::http::Router& r, const api::StatePtr& state);

}  // namespace nubo::routes::tasks
