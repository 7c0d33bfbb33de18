#include "agent/src/world/runner_server/workspace.hpp"

#include "core/uuid.hpp"
#include "shared/src/conversations/asides.hpp"
#include "shared/src/quests/task.hpp"
#include "shared/src/runs/sessions.hpp"

#include <nlohmann/json.hpp>

namespace nubo::runner_server {

namespace {

bool room_answer(const runs::AgentSession& session) {
    const auto& asked = session.asked_by;
    if (!asked || !asked->is_object()) return false;
    auto it = asked->find("room_chat");
    return it != asked->end() && *it == true;
}

bool valid_key(std::string_view key) {
    if (key.empty() || key.front() == '/') return false;
    for (std::size_t start = 0;;) {
        auto slash = key.find('/', start);
        auto part = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

Result<runners::RunnerWorkspace> workspace_for(const runs::AgentSession& session,
                                               const std::optional<quests::AgentTask>& quest, std::string_view kind,
                                               bool forks) {
    runners::RunnerWorkspace out;
    if (room_answer(session)) out.key = conversations::room_answer_workspace(session.id);
    else if (session.working_dir) out.key = *session.working_dir;
    else return std::unexpected(Error("session has no workspace key"));
    if (!valid_key(out.key)) return std::unexpected(Error("invalid runner workspace key"));
    if (quest) {
        out.repo = quest->repo;
        out.branch = quest->agent_branch_name();
        out.base_branch = quest->target_branch.value_or("main");
    }
    const bool fresh = !session.cli_session_id;
    out.create = (session.role == "main" && fresh) ||
                 (session.role == "task" && kind == "task" && (forks || (fresh && session.attempt)));
    return out;
}

bool room_answer_workspace_key(std::string_view key) {
    constexpr std::string_view kPrefix = "room-answers/";
    if (!key.starts_with(kPrefix)) return false;
    auto rest = key.substr(kPrefix.size());
    return rest.find('/') == std::string_view::npos && core::parse_uuid(rest).has_value();
}

}  // namespace nubo::runner_server
