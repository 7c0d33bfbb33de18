// Shell runs and terminal sessions; paths relative to "/api". A route without its handler yet is
// bound to routes::not_built with the extractors its handler will take.
#include "api/src/routes/shell.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"
#include "api/src/state.hpp"
#include "core/text.hpp"
#include "shared/src/runners/registry.hpp"
#include "shared/src/shell/start.hpp"

#include <fmt/format.h>

#include <string_view>

namespace nubo::routes::shell {

namespace {

constexpr std::string_view kLogTarget = "nubo_api::routes::shell";

}  // namespace

api::ApiError problem(int status, std::string code, std::string message) {
    return api::refuse(status, std::move(code), std::move(message));
}

api::ApiError internal(const Error& cause) {
    auto failed = api::internal(cause, kLogTarget, "shell route failed");
    return problem(failed.status, "internal_error", "Shell operation failed");
}

core::Task<api::ApiResult<messages::AgentMessage>> start_shell(const api::AppState& state,
                                                              const nubo::agents::WorldAgent& agent, const Uuid& user,
                                                              std::string command, std::optional<Uuid> run_on,
                                                              bool share_output) {
    if (agent.owner_user_id != user)
        co_return std::unexpected(problem(403, "not_owner", "Only the owner of this Nubo can run shell commands"));

    std::optional<runners::RunnerView> device;
    if (run_on) {
        auto mine = co_await state.store.transact(runners::list_runners_in, user);
        if (!mine) co_return std::unexpected(internal(mine.error()));
        if (const auto* chosen = runners::chosen_device(*mine, *run_on, user)) device = *chosen;
    } else {
        auto placed = co_await state.store.transact(runners::agent_runner_in, agent.id, user);
        if (!placed) co_return std::unexpected(internal(placed.error()));
        device = std::move(*placed);
    }
    if (!device)
        co_return std::unexpected(
            problem(409, "no_device", "This agent has no execution device, so shell commands cannot run"));
    if (device->status != "online")
        co_return std::unexpected(
            problem(409, "device_offline", fmt::format("{} is offline. Start it, then try again.", device->name)));

    nubo::shell::ShellStart start{.agent_id = agent.id,
                                  .user_id = user,
                                  .runner_id = device->id,
                                  .device = device->name,
                                  .command = std::string(core::text::trim(command)),
                                  .share_output = share_output};
    auto said = co_await state.store.transact(nubo::shell::start_shell_in, start);
    if (!said) co_return std::unexpected(internal(said.error()));
    co_return std::move(*said);
}

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<Path<Uuid>>>("/world/shell/{id}", state);
    r.post<not_built<Path<Uuid>>>("/world/shell/{id}/cancel", state);
    r.post<not_built<Path<Uuid>>>("/world/shell/{id}/share", state);
    r.post<not_built<Headers, Json<JsonObject>>>("/world/terminal/sessions", state);
    r.del<not_built<Path<Uuid>>>("/world/terminal/sessions/{id}", state);
}

}  // namespace nubo::routes::shell
