#include "api/src/routes/world/side_work.hpp"

#include "api/src/access/agent_guard.hpp"
#include "api/src/routes/world/agent_load.hpp"
#include "api/src/routes/world/backend_checks.hpp"
#include "api/src/routes/world/caller_name.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/conversations/aside_choice.hpp"
#include "shared/src/conversations/asides.hpp"
#include "shared/src/conversations/direct.hpp"
#include "shared/src/messages/posting.hpp"
#include "shared/src/orgs/users.hpp"
#include "shared/src/runners/registry.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace nubo::routes::world {

namespace {

using nlohmann::json;

constexpr std::string_view kFolderTitle = "Folder";

api::ApiError direct_problem(int status, std::string_view sentence) {
    return api::refuse(status, std::string(sentence));
}

}  // namespace

core::Task<api::ApiResult<>> ask_aside(const api::AppState& state, const Request& req, Ext<orgs::Viewer> viewer,
                                       Path<Uuid> agent_id, Json<AskAside> body) {
    std::string question(core::text::trim(body->question));
    if (question.empty()) co_return std::unexpected(api::status(400));
    auto choice = conversations::AsideChoice::parse(body->cli, body->model);
    if (!choice) co_return std::unexpected(api::status(400));
    auto agent = co_await load(state, *agent_id, req.extension<access::AdmittedAgent>());
    if (!agent) co_return std::unexpected(bare(std::move(agent.error())));
    if (choice->cli == "opencode" && agent->cli != "opencode") {
        auto allowed = co_await opencode_allowed_for(state, *agent);
        if (!allowed) co_return std::unexpected(bare(std::move(allowed.error())));
        if (!*allowed) co_return std::unexpected(api::status(400));
    }
    auto name = co_await caller_name(state, viewer->user_id);
    if (!name) co_return std::unexpected(std::move(name.error()));

    json asked_by = {{"kind", "user"},
                     {"user_id", core::to_string(viewer->user_id)},
                     {"name", *name},
                     {"spoken", body->spoken}};
    auto run = co_await state.store.transact(conversations::start_aside_in, agent->id, asked_by, question, *choice);
    // The reason of a refusal goes to the log only; a fault is the server's.
    if (!run) co_return std::unexpected(bare(refusal(run.error(), "aside")));
    core::json::ObjectWriter w;
    w.string("session_id", core::to_string(run->session_id)).string("run_id", core::to_string(run->id));
    co_return core::http::Response::json_text(w.finish(), 202);
}

core::Task<api::ApiResult<>> start_direct(const api::AppState& state, const Request& req, Ext<orgs::Viewer> viewer,
                                          Path<Uuid> agent_id, Json<StartDirect> body) {
    const Uuid user = viewer->user_id;
    auto choice = conversations::AsideChoice::parse(body->cli, body->model);
    if (!choice) co_return std::unexpected(direct_problem(400, choice.error().outermost()));
    auto agent = co_await load(state, *agent_id, req.extension<access::AdmittedAgent>());
    if (!agent) co_return std::unexpected(std::move(agent.error()).saying("Agent not found."));
    if (agent->owner_user_id != user)
        co_return std::unexpected(direct_problem(403, "Only the agent's owner can work with it in a folder."));
    if (choice->cli.value_or(agent->cli) == "opencode") {
        auto allowed = co_await opencode_allowed_for(state, *agent);
        if (!allowed) co_return std::unexpected(std::move(allowed.error()).saying("Could not check OpenCode."));
        if (!*allowed) co_return std::unexpected(direct_problem(400, "OpenCode is not enabled for this agent."));
    }
    auto found = co_await state.store.transact(runners::folder_device_in, user, body->folder_id);
    if (!found) co_return std::unexpected(internal(found.error()));
    if (!*found)
        co_return std::unexpected(direct_problem(
            409, "That folder is not shared on any of your Macs. Add it again under Zerudoro."));
    const auto& device = (*found)->device;
    std::string title = core::text::is_blank((*found)->folder_name) ? std::string(kFolderTitle) : (*found)->folder_name;

    auto name = co_await caller_name(state, user);
    if (!name) co_return std::unexpected(std::move(name.error()));
    const conversations::NewDirect direct{
        .agent = agent->id,
        .folder = body->folder_id,
        .runner = device.id,
        .folder_name = std::move(title),
        .asked_by = {{"kind", "user"}, {"user_id", core::to_string(user)}, {"name", *name}},
        .choice = *choice,
    };
    auto session = co_await state.store.transact(conversations::start_direct_in, direct);
    if (!session) co_return std::unexpected(refusal(session.error(), "direct run"));

    json run_id = nullptr;
    std::string text(core::text::trim(body->text.value_or("")));
    if (!text.empty()) {
        auto run = co_await state.store.transact(conversations::queue_direct_in, *session, text, false);
        if (!run) co_return std::unexpected(refusal(run.error(), "direct run"));
        run_id = core::to_string(run->id);
    }
    core::json::ObjectWriter w;
    w.string("session_id", core::to_string(session->id))
        .value("run_id", run_id)
        .string("runner", device.name)
        .string("runner_id", core::to_string(device.id));
    co_return core::http::Response::json_text(w.finish(), 201);
}

}  // namespace nubo::routes::world
