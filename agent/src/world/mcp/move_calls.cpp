// Moving agents between the person's devices and the cloud, and switching their back-end or model;
// a mind with a history moves through a hand-off that carries its memory.
#include "agent/src/world/mcp/calls.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/conversations/memories.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/roster/agent_update.hpp"
#include "shared/src/runners/moves.hpp"
#include "shared/src/runners/placement.hpp"
#include "shared/src/runners/registry.hpp"
#include "shared/src/agents/agent_lookups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <variant>

namespace nubo::mcp {

namespace {

using agents::WorldAgent;
using core::db::Session;

constexpr std::array<std::string_view, 4> kCloudNames = {"none", "server", "cloud", "world"};

// The device a lower-cased argument names: an exact name or id prefix first, else the one name containing it.
Result<runners::RunnerView> chosen_device(const std::vector<runners::RunnerView>& devices, std::string_view wanted,
                                          std::string_view given) {
    for (const auto& d : devices)
        if (core::text::lower(d.name) == wanted || core::to_string(d.id).starts_with(wanted)) return d;
    std::vector<const runners::RunnerView*> partial;
    for (const auto& d : devices)
        if (core::text::lower(d.name).find(wanted) != std::string::npos) partial.push_back(&d);
    if (partial.empty()) return fail(fmt::format("no device called {}; use devices to see them", given));
    if (partial.size() > 1) return fail(fmt::format("{} matches more than one device; use its id from devices", given));
    return *partial.front();
}

using Moved = ReplyOrHandOff;

Result<Moved> move_to_device_in(Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("manage_agents"));
    auto target = NUBO_TRY(self->managed_agent_in(s, NUBO_TRY(required_text(arguments, "agent"))));
    auto given = NUBO_TRY(required_text(arguments, "device"));
    auto owner = NUBO_TRY(self->owner());
    auto wanted = core::text::lower(given);
    std::optional<runners::RunnerView> device;
    if (std::ranges::find(kCloudNames, wanted) == kCloudNames.end())
        device = NUBO_TRY(chosen_device(NUBO_TRY(runners::list_runners_in(s, owner)), wanted, given));
    Place place{device ? std::optional<Uuid>(device->id) : std::nullopt,
                device ? device->name : std::string(runners::kCloud)};
    auto cli = arg_text(arguments, "cli").value_or(target.cli);
    auto model = arg_text(arguments, "model").value_or(target.model);
    auto memory = arg_text(arguments, "memory");
    // Both reach the back-end's command line: checked before anything is stored.
    if (!backends::is_agent_cli(cli)) return fail(fmt::format("cli must be {}", backends::cli_list_here()));
    if (!backends::model_name_allowed(model)) return fail(std::string(backends::kInvalidModelName));
    if (device && !installed_on(device->capabilities, cli)) return fail(not_installed(device->name, cli));
    if (cli == "opencode" && !backends::allowed_on(cli, device ? &device->capabilities : nullptr))
        return fail(std::string(backends::kOpenCodeDisabled));

    auto now = NUBO_TRY(runners::agent_runner_in(s, target.id, owner));
    bool same_place = device ? now && now->id == device->id : !now;
    bool same_backend = cli == target.cli && model == target.model;
    auto updated = [&](json payload) -> Result<void> {
        if (!same_backend) {
            roster::AgentUpdate change;
            change.cli = cli;
            change.model = model;
            NUBO_TRY(roster::update_agent_in(s, target.id, change));
        }
        auto event = events::NewEvent::make("agent.updated");
        event.agent_id = target.id;
        event.payload = std::move(payload);
        NUBO_TRY(events::emit_in(s, event, std::nullopt));
        return {};
    };
    auto hand_over = [&] { return Moved(HandOff{target, cli, model, place, memory}); };

    if (!same_place) {
        if (!device && !NUBO_TRY(runners::cloud_online_in(s))) return fail(std::string(runners::kNoCloud));
        switch (NUBO_TRY(runners::assign_agent_in(s, target.id, owner, place.device))) {
            case runners::AssignOutcome::assigned:
                NUBO_TRY(updated({{"runner_id", place.device ? json(core::to_string(*place.device)) : json(nullptr)},
                                  {"cli", cli},
                                  {"model", model},
                                  {"by", self->agent.name}}));
                return Moved(fmt::format("{} now runs on {} with {} {}.", target.name, place.name, cli, model));
            case runners::AssignOutcome::handoff_required:
                return hand_over();
            default:
                return fail("could not find that agent or device");
        }
    }
    if (same_backend) {
        if (NUBO_TRY(runners::drop_in_place_move_in(s, target.id)))
            return Moved(fmt::format("Cancelled the queued switch; {} stays on {} {} on {}.", target.name, cli, model,
                                     place.name));
        return Moved(fmt::format("{} already runs on {} with {} {}.", target.name, place.name, cli, model));
    }
    if (auto elsewhere = NUBO_TRY(runners::move_queued_elsewhere_in(s, target.id)))
        return fail(fmt::format("a move to {} is queued; cancel it or change the CLI there", *elsewhere));
    if (NUBO_TRY(runners::backend_change_requires_handoff_in(s, target.id, cli))) return hand_over();
    NUBO_TRY(runners::drop_in_place_move_in(s, target.id));
    NUBO_TRY(updated({{"cli", cli},
                      {"model", model},
                      {"previous", {{"cli", target.cli}, {"model", target.model}}},
                      {"by", self->agent.name}}));
    return Moved(fmt::format("{} now uses {} {} on {}; the next turn uses it.", target.name, cli, model, place.name));
}

}  // namespace

bool installed_on(const json& capabilities, std::string_view cli) {
    auto backends = capabilities.find("backends");
    return backends != capabilities.end() && backends->is_object() && backends->value(std::string(cli), false) == true;
}

std::string not_installed(std::string_view device, std::string_view cli) {
    return fmt::format("{} does not have the {} CLI installed; use devices to see what it has", device, cli);
}

core::Task<Reply> then_hand_off(const Server& server,
                                Result<ReplyOrHandOff> (*fn)(core::db::Session&, const Server*, const json&),
                                json arguments) {
    auto store = server.world();
    if (!store) co_return std::unexpected(std::move(store.error()));
    const Server* self = &server;
    auto done = co_await (*store)->transact(fn, self, std::move(arguments));
    if (!done) co_return std::unexpected(std::move(done.error()));
    if (auto* reply = std::get_if<std::string>(&*done)) co_return std::move(*reply);
    co_return co_await server.hand_off(std::get<HandOff>(std::move(*done)));
}

core::Task<Reply> Server::hand_off(HandOff h) const {
    auto& [target, cli, model, place, memory] = h;
    auto store = world();
    if (!store) co_return std::unexpected(std::move(store.error()));
    bool self_switch = target.id == agent.id;
    if (self_switch && !memory)
        co_return fail("memory is required when you switch yourself: write everything your next self needs to stay you");
    runners::AgentMove move{
        .runner_id = place.device,
        .cli = cli,
        .model = model,
        .summary = memory ? *memory : fmt::format("{} moved you to {} with {} {}.", agent.name, place.name, cli, model),
        .by = agent.name};
    bool given = memory.has_value();
    // Without a memory, another agent carries the note and its recent quests.
    auto queue = [](Session& s, const Uuid& agent_id, runners::AgentMove m, bool kept) -> Result<void> {
        if (!kept) m.summary = NUBO_TRY(conversations::handoff_memory_in(s, m.summary, agent_id));
        return runners::queue_move_in(s, agent_id, m);
    };
    auto queued = co_await (*store)->transact(queue, target.id, move, given);
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    if (!self_switch) {
        auto applied = co_await runners::apply_pending_move(**store, target.id);
        if (!applied) co_return std::unexpected(std::move(applied.error()));
    }
    auto id = target.id;
    auto pending = co_await (*store)->transact(runners::has_pending_move_in, id);
    if (!pending) co_return std::unexpected(std::move(pending.error()));
    if (*pending) {
        if (self_switch)
            co_return fmt::format("You switch to {} {} on {} right after this turn ends. Your next turn starts there "
                                  "with the memory you wrote.",
                                  cli, model, place.name);
        co_return fmt::format("{} is busy; they switch to {} {} on {} as soon as their current work finishes.",
                              target.name, cli, model, place.name);
    }
    auto now = co_await (*store)->transact(
        [](Session& s, const Uuid& agent_id, const std::optional<Uuid>& owner)
            -> Result<std::pair<std::optional<WorldAgent>, std::optional<Uuid>>> {
            auto found = NUBO_TRY(agents::get_agent_in(s, agent_id));
            std::optional<Uuid> device;
            if (found && owner)
                if (auto d = NUBO_TRY(runners::agent_runner_in(s, agent_id, *owner))) device = d->id;
            return std::pair{std::move(found), device};
        },
        id, target.owner_user_id);
    if (!now) co_return std::unexpected(std::move(now.error()));
    if (!now->first) co_return fail("agent vanished");
    if (now->first->cli == cli && now->first->model == model && now->second == place.device)
        co_return fmt::format("{} now runs on {} with {} {}, carrying the memory over.", target.name, place.name, cli,
                              model);
    co_return fail(fmt::format("the switch to {} with {} {} failed; check recent_events for agent.move_failed",
                               place.name, cli, model));
}

const Bodies& move_bodies() {
    static const Bodies table = {{"move_to_device", [](const Server& server, json arguments) {
                                      return then_hand_off(server, move_to_device_in, std::move(arguments));
                                  }}};
    return table;
}

}  // namespace nubo::mcp
