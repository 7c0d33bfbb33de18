// Changing the roster of the caller's person: creating, removing and changing agents and their
// powers. A change of back-end that needs the running mind handed over goes through hand_off.
#include "agent/src/world/mcp/calls.hpp"
#include "core/db/session.hpp"
#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/expertise/tags.hpp"
#include "shared/src/powers/powers.hpp"
#include "shared/src/quests/asking.hpp"
#include "shared/src/roster/agent_create.hpp"
#include "shared/src/roster/agent_status.hpp"
#include "shared/src/roster/agent_update.hpp"
#include "shared/src/roster/handles.hpp"
#include "shared/src/runners/moves.hpp"
#include "shared/src/runners/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace nubo::mcp {

namespace {

using agents::WorldAgent;
using core::db::Session;

constexpr std::size_t kMaxModel = 200;
constexpr std::string_view kVanished = "agent vanished";
constexpr std::string_view kBadVisibility = "visibility must be private or public";

std::string default_model(std::string_view cli) {
    if (cli == "omp") return "fal/kimi-k3";
    if (cli == "codex") return "gpt-5.4";
    return "sonnet";
}

Result<std::string> visibility_arg(const json& arguments) {
    auto given = arg_text(arguments, "visibility");
    if (!given) return std::string("private");
    if (*given != "private" && *given != "public") return fail(std::string(kBadVisibility));
    return std::move(*given);
}

// A CLI that can reach a back-end's command line: one of the known names, allowed where the agent runs.
Result<void> check_cli_in(Session& s, const Server& server, std::string_view cli, const WorldAgent& target) {
    if (!backends::is_agent_cli(cli)) return fail(fmt::format("cli must be {}", backends::cli_list_here()));
    return server.ensure_cli_allowed_in(s, cli, target);
}

Result<void> check_model(std::string_view model) {
    if (!backends::model_name_allowed(model)) return fail(std::string(backends::kInvalidModelName));
    return {};
}

Result<void> emit_for(Session& s, const Uuid* agent, std::string_view type, json payload) {
    auto event = events::NewEvent::make(type);
    if (agent) event.agent_id = *agent;
    event.payload = std::move(payload);
    NUBO_TRY(events::emit_in(s, event, std::nullopt));
    return {};
}

Reply create_agent_in(Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("manage_agents"));
    auto name = NUBO_TRY(required_text(arguments, "name"));
    auto cli = arg_text(arguments, "cli").value_or("claude");
    NUBO_TRY(check_cli_in(s, *self, cli, WorldAgent{}));
    auto model = arg_text(arguments, "model").value_or(default_model(cli));
    NUBO_TRY(check_model(model));
    // Named first: g++ 12 leaks a default member of an aggregate whose initializer holds a
    // statement expression.
    auto slug = NUBO_TRY(roster::free_handle_in(s, roster::slugify(name)));
    auto visibility = NUBO_TRY(visibility_arg(arguments));
    roster::NewAgent fresh{.slug = std::move(slug),
                           .name = name,
                           .avatar_emoji = arg_text(arguments, "avatar_emoji").value_or("\U0001F98A"),
                           .cli = cli,
                           .model = model,
                           .persona = arg_text(arguments, "persona"),
                           .visibility = std::move(visibility),
                           .owner_user_id = self->agent.owner_user_id,
                           .org_id = self->agent.org_id};
    if (auto* look = arg_value(arguments, "look")) fresh.look = *look;
    if (auto* gear = arg_value(arguments, "gear")) fresh.gear = *gear;
    auto created = NUBO_TRY(roster::create_agent_in(s, fresh));
    if (!created) return fail(std::move(created.error()));
    NUBO_TRY(emit_for(s, &created->id, "agent.created",
                      {{"name", created->name}, {"slug", created->slug}, {"created_by", self->agent.name}}));
    return fmt::format("{} ({}) has moved into the world.", created->name, created->slug);
}

Reply remove_agent_in(Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("manage_agents"));
    auto target = NUBO_TRY(self->managed_agent_in(s, NUBO_TRY(required_text(arguments, "agent"))));
    if (target.id == self->agent.id) return fail("you cannot remove yourself");
    if (target.is_main)
        return fail(fmt::format("{} is someone's main agent; they have to make another agent main first", target.name));
    NUBO_TRY(roster::delete_agent_in(s, target.id));
    NUBO_TRY(emit_for(s, nullptr, "agent.removed",
                      {{"agent_id", core::to_string(target.id)}, {"name", target.name}, {"by", self->agent.name}}));
    return fmt::format("Removed {} from the world.", target.name);
}

Reply set_powers_in(Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("manage_powers"));
    auto target = NUBO_TRY(self->managed_agent_in(s, NUBO_TRY(required_text(arguments, "agent"))));
    auto trimmed = [&](std::string_view key) {
        auto names = arg_texts(arguments, key);
        for (auto& n : names) n = std::string(core::text::trim(n));
        return names;
    };
    auto revoke = trimmed("revoke");
    auto grant = trimmed("grant");
    for (const auto* list : {&revoke, &grant})
        for (const auto& n : *list)
            if (!powers::is_power(n))
                return fail(fmt::format("{} is not a power; powers are {}", n, fmt::join(powers::kPowers, ", ")));
    for (const auto& n : grant)
        if (!self->can(n)) return fail(fmt::format("you cannot grant {} because you do not hold it", n));
    auto among = [](const std::vector<std::string>& list, const std::string& n) {
        return std::ranges::find(list, n) != list.end();
    };
    std::vector<std::string> revoked;
    for (const auto& n : target.revoked_powers)
        if (!among(grant, n)) revoked.push_back(n);
    for (const auto& n : revoke)
        if (!among(grant, n) && !among(revoked, n)) revoked.push_back(n);
    roster::AgentUpdate change;
    change.revoked_powers = revoked;
    if (!NUBO_TRY(roster::update_agent_in(s, target.id, change))) return fail(std::string(kVanished));
    NUBO_TRY(emit_for(s, &target.id, "agent.updated",
                      {{"name", target.name}, {"revoked_powers", revoked}, {"by", self->agent.name}}));
    auto held = powers::held(revoked);
    return fmt::format("{} now holds: {}.", target.name,
                       held.empty() ? std::string("no powers") : fmt::format("{}", fmt::join(held, ", ")));
}

// The look with each given key replaced and each key given as null removed; any other value replaces it.
json merged_look(const json& current, const json& given) {
    if (!current.is_object() || !given.is_object()) return given;
    json out = current;
    for (const auto& [key, value] : given.items()) {
        if (value.is_null()) out.erase(key);
        else out[key] = value;
    }
    return out;
}

using Updated = ReplyOrHandOff;

Result<Updated> update_agent_in(Session& s, const Server* self, const json& arguments) {
    NUBO_TRY(self->require("manage_agents"));
    auto target = NUBO_TRY(self->managed_agent_in(s, NUBO_TRY(required_text(arguments, "agent"))));
    auto cli = arg_text(arguments, "cli");
    auto model = arg_text(arguments, "model");
    auto memory = arg_text(arguments, "memory");
    // Both reach the back-end's command line: checked before anything is stored.
    if (cli && *cli != target.cli) NUBO_TRY(check_cli_in(s, *self, *cli, target));
    if (cli && !backends::is_agent_cli(*cli)) return fail(fmt::format("cli must be {}", backends::cli_list_here()));
    if (model) NUBO_TRY(check_model(*model));

    roster::Renamed renamed;
    if (auto handle = arg_text(arguments, "handle")) {
        auto outcome = roster::rename_outcome(roster::rename_handle_in(s, target.id, *handle));
        if (!outcome) return fail(outcome.error().text());
        renamed = *outcome;
    }

    bool handoff = cli && NUBO_TRY(runners::backend_change_requires_handoff_in(s, target.id, *cli));
    if (cli || model)
        if (auto elsewhere = NUBO_TRY(runners::move_queued_elsewhere_in(s, target.id)))
            return fail(fmt::format("a move to {} is queued; cancel it or change the CLI there", *elsewhere));
    auto next_model = model.value_or(target.model);
    if (handoff || model) {
        auto length = core::text::count_code_points(next_model);
        if (length < 1 || length > kMaxModel) return fail("model must be between 1 and 200 characters");
    }
    std::optional<runners::RunnerView> device;
    if (handoff) {
        if (target.id == self->agent.id && !memory)
            return fail(
                "memory is required when you change your own CLI: write everything your next self needs to stay you");
        device = NUBO_TRY(runners::agent_runner_in(s, target.id, NUBO_TRY(self->owner())));
        if (!device) return fail(fmt::format("{} has no device", target.name));
        if (!installed_on(device->capabilities, *cli)) return fail(not_installed(device->name, *cli));
    } else if (cli || model) {
        NUBO_TRY(runners::drop_in_place_move_in(s, target.id));
    }

    roster::AgentUpdate change;
    change.name = arg_text(arguments, "name");
    change.persona = arg_text(arguments, "persona");
    change.avatar_emoji = arg_text(arguments, "avatar_emoji");
    if (!handoff) {
        change.cli = cli;
        change.model = model;
    }
    if (auto* look = arg_value(arguments, "look")) change.look = merged_look(target.look, *look);
    if (auto* gear = arg_value(arguments, "gear")) change.gear = *gear;
    if (arg_value(arguments, "visibility")) change.visibility = NUBO_TRY(visibility_arg(arguments));
    if (auto level = arg_text(arguments, "quest_context")) {
        auto parsed = context::parse_quest_context(*level);
        if (!parsed) return fail(std::move(parsed.error()));
        change.quest_context = std::string(context::text_of(*parsed));
    }
    if (auto asking = arg_text(arguments, "asking")) {
        auto parsed = quests::parse_asking(*asking);
        if (!parsed) return fail(std::move(parsed.error()));
        change.asking = std::string(quests::text_of(*parsed));
    }
    if (auto* variants = arg_value(arguments, "crew_variants"); variants && variants->is_array()) {
        auto cleaned = quests::clean_crew_variants(variants->get<std::vector<json>>(), std::nullopt);
        if (!cleaned) return fail(std::move(cleaned.error()));
        change.crew_variants = cleaned->get<std::vector<json>>();
    }
    auto updated = NUBO_TRY(roster::update_agent_in(s, target.id, change));
    if (!updated) return fail(std::string(kVanished));

    auto* tags = arg_value(arguments, "tags");
    auto expertise = arg_text(arguments, "expertise");
    if ((tags && tags->is_array()) || expertise) {
        auto kept = tags && tags->is_array() ? expertise::merge_tags({}, arg_texts(arguments, "tags")) : updated->tags;
        NUBO_TRY(roster::set_expertise_in(s, target.id, kept, expertise));
    }
    if (handoff) return Updated(HandOff{*updated, *cli, next_model, Place{device->id, device->name}, memory});

    json payload = {{"name", updated->name},
                    {"cli", updated->cli},
                    {"model", updated->model},
                    {"handle", updated->slug},
                    {"previous", {{"cli", target.cli}, {"model", target.model}}},
                    {"by", self->agent.name}};
    std::string suffix;
    if (renamed) {
        payload["previous_handle"] = renamed->first;
        suffix = fmt::format(" They are now @{} (was @{}); the old handle keeps working as an alias.", renamed->second,
                             renamed->first);
    }
    NUBO_TRY(emit_for(s, &target.id, "agent.updated", std::move(payload)));
    return Updated(fmt::format("{} now runs on {} {}; the next turn uses it.{}", updated->name, updated->cli,
                               updated->model, suffix));
}

}  // namespace

Result<void> Server::ensure_cli_allowed_in(Session& s, std::string_view cli, const WorldAgent& target) const {
    if (cli != "opencode") return {};
    std::optional<runners::RunnerView> device;
    if (target.owner_user_id) device = NUBO_TRY(runners::agent_runner_in(s, target.id, *target.owner_user_id));
    if (!backends::allowed_on(cli, device ? &device->capabilities : nullptr))
        return fail(std::string(backends::kOpenCodeDisabled));
    return {};
}

const Bodies& roster_bodies() {
    static const Bodies table = {
        {"create_agent", &store_body<create_agent_in>},
        {"remove_agent", &store_body<remove_agent_in>},
        {"update_agent",
         [](const Server& server, json arguments) { return then_hand_off(server, update_agent_in, std::move(arguments)); }},
        {"set_powers", &store_body<set_powers_in>},
    };
    return table;
}

}  // namespace nubo::mcp
