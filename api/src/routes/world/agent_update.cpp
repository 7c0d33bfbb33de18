#include "api/src/routes/world/agent_update.hpp"

#include "api/src/routes/world/agent_load.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/state.hpp"
#include "core/text.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/context/context.hpp"
#include "shared/src/conversations/memories.hpp"
#include "shared/src/events/emit.hpp"
#include "shared/src/events/event.hpp"
#include "shared/src/orgs/users.hpp"
#include "shared/src/powers/powers.hpp"
#include "shared/src/quests/asking.hpp"
#include "shared/src/quests/reviewer_choice.hpp"
#include "shared/src/roster/agent_status.hpp"
#include "shared/src/roster/archive.hpp"
#include "shared/src/roster/handles.hpp"
#include "shared/src/runners/moves.hpp"
#include "shared/src/runners/registry.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace nubo::routes::world {

namespace {

using nlohmann::json;
using Reply = api::ApiResult<AgentView>;

constexpr std::array<std::string_view, 3> kApprovalModes = {"read_only", "auto", "full"};
constexpr std::string_view kInvalidHandle = "Handles use lowercase letters, digits and dashes";
constexpr std::string_view kBadDeleteDays = "Auto delete must be between 1 and 3650 days, or off";
constexpr std::string_view kMainAgent = "A main agent cannot be archived. Make another agent main first";
constexpr std::string_view kArchived = "This agent is archived. Restore it to let it work again";

// A fault, answered with the code "internal" and its status (404 for a reload that finds nothing).
api::ApiError coded(api::ApiError e) {
    e.error = "internal";
    e.message = "internal";
    return e;
}

std::optional<quests::ReviewerChoice> reviewer_choice(const json& value) {
    if (value.is_string()) {
        auto made = quests::ReviewerChoice::make(std::nullopt, value.get<std::string>());
        if (!made) return std::nullopt;
        return *made;
    }
    if (!value.is_object()) return std::nullopt;
    return quests::ReviewerChoice::from_value(value);
}

bool update_valid(const roster::AgentUpdate& u) {
    if (u.cli && !backends::is_agent_cli(*u.cli)) return false;
    if (u.visibility && *u.visibility != "private" && *u.visibility != "public") return false;
    if (u.name && core::text::trim(*u.name).empty()) return false;
    if (u.revoked_powers)
        for (const auto& p : *u.revoked_powers)
            if (!powers::is_power(core::text::trim(p))) return false;
    if (u.approval_mode &&
        std::ranges::find(kApprovalModes, core::text::trim(*u.approval_mode)) == kApprovalModes.end())
        return false;
    return u.budget_valid();
}

// The checks that need no database, in their order; the reviewer is put in its stored form.
std::optional<api::ApiError> validate(roster::AgentUpdate& u) {
    if (u.reviewer.has_value()) {
        auto choice = reviewer_choice(u.reviewer.value());
        if (!choice) return reject(400, "invalid_reviewer");
        u.reviewer = core::json::Field<json>(choice->to_value());
    }
    if (!update_valid(u)) return reject(400, "invalid_update");
    if (u.quest_context)
        if (auto level = context::parse_quest_context(*u.quest_context); !level)
            return reject(400, "invalid_quest_context", level.error());
    if (u.asking)
        if (auto mode = quests::parse_asking(*u.asking); !mode) return reject(400, "invalid_asking", mode.error());
    if (u.crew_variants)
        if (auto cleaned = quests::clean_crew_variants(*u.crew_variants, std::nullopt); !cleaned)
            return reject(400, "invalid_crew_variants", cleaned.error());
    if (u.handle && !roster::normalize_handle(*u.handle)) return reject(400, "invalid_handle", std::string(kInvalidHandle));
    return std::nullopt;
}

// The deletion days: absent (no change) and null (off) give none, else 1 to 3650; false for
// anything else.
bool read_delete_days(const core::json::Field<json>& field, std::optional<std::int32_t>& days) {
    days.reset();
    if (!field.has_value()) return true;
    const auto& v = field.value();
    if (!v.is_number_integer() || (v.is_number_unsigned() && v.get<std::uint64_t>() > 3650u)) return false;
    auto asked = v.get<std::int64_t>();
    if (!roster::delete_days_valid(asked)) return false;
    days = static_cast<std::int32_t>(asked);
    return true;
}

core::Task<api::ApiResult<void>> emit(const api::AppState& state, events::NewEvent event) {
    std::optional<events::InboxRequest> no_inbox;
    auto done = co_await state.store.transact(events::emit_in, event, no_inbox);
    if (!done) co_return std::unexpected(coded(internal(done.error())));
    co_return api::ApiResult<void>{};
}

events::NewEvent agent_event(std::string_view type, const Uuid& agent, const Uuid& caller, json payload) {
    auto event = events::NewEvent::make(type);
    event.agent_id = agent;
    event.actor_user_id = caller;
    event.payload = std::move(payload);
    return event;
}

core::Task<api::ApiResult<agents::WorldAgent>> reload(const api::AppState& state, const Uuid& agent) {
    auto loaded = co_await load(state, agent);
    if (!loaded) co_return std::unexpected(coded(std::move(loaded.error())));
    co_return std::move(*loaded);
}

core::Task<api::ApiResult<std::optional<std::string>>> display_name(const api::AppState& state, const Uuid& user) {
    auto name = co_await state.store.transact(orgs::user_display_name_in, user);
    if (!name) co_return std::unexpected(coded(internal(name.error())));
    co_return std::move(*name);
}

}  // namespace

core::Task<Reply> apply_agent_update(const api::AppState& state, const Uuid& caller, const Uuid& agent_id,
                                     roster::AgentUpdate update) {
    if (auto refused = validate(update)) co_return std::unexpected(std::move(*refused));

    // 1. Load.
    auto loaded = co_await reload(state, agent_id);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    const agents::WorldAgent before = std::move(*loaded);
    agents::WorldAgent agent = before;

    // 2. A new back-end that the agent's device must hand its conversation over to.
    std::optional<std::pair<std::string, std::string>> planned;
    if (update.cli) {
        std::string cli = *update.cli;
        auto handoff = co_await state.store.transact(runners::backend_change_requires_handoff_in, agent_id, cli);
        if (!handoff) co_return std::unexpected(coded(internal(handoff.error())));
        if (*handoff) {
            planned.emplace(cli, update.model.value_or(agent.model));
            update.cli.reset();
            update.model.reset();
        }
    }
    // 3. A direct change replaces a switch queued for the same device.
    if (!planned && (update.cli || update.model)) {
        auto cancelled = co_await state.store.transact(runners::drop_in_place_move_in, agent_id);
        if (!cancelled) co_return std::unexpected(coded(internal(cancelled.error())));
    }
    // 4. The profile.
    auto written = co_await state.store.transact(roster::update_agent_in, agent_id, update);
    if (!written) co_return std::unexpected(coded(internal(written.error())));
    if (!*written) co_return std::unexpected(reject(404, "not_found"));
    agent = std::move(**written);

    // 5 and 6. The switch with its hand-off, queued while the agent is busy.
    if (planned) {
        if (!before.owner_user_id) co_return std::unexpected(reject(409, "no_owner"));
        auto device = co_await state.store.transact(runners::agent_runner_in, agent_id, *before.owner_user_id);
        if (!device) co_return std::unexpected(coded(internal(device.error())));
        if (!*device) co_return std::unexpected(reject(409, "no_runner"));
        auto by = co_await display_name(state, caller);
        if (!by) co_return std::unexpected(std::move(by.error()));
        auto note = fmt::format("{} switched you to {} {}.", by->value_or("Your owner"), planned->first, planned->second);
        auto memory = co_await state.store.transact(conversations::handoff_memory_in, note, agent_id);
        if (!memory) co_return std::unexpected(coded(internal(memory.error())));
        runners::AgentMove move{(*device)->id, planned->first, planned->second, std::move(*memory), *by};
        Uuid owner = *before.owner_user_id;
        auto moved = co_await state.store.transact(runners::move_agent_in, agent_id, owner, move, false);
        if (!moved) co_return std::unexpected(coded(internal(moved.error())));
        if (!*moved) {
            auto& why = moved->error().why;
            if (std::holds_alternative<runners::HandoffRunnerError::Busy>(why)) {
                auto queued = co_await state.store.transact(runners::queue_move_in, agent_id, move);
                if (!queued) co_return std::unexpected(coded(internal(queued.error())));
            } else if (auto* invalid = std::get_if<runners::HandoffRunnerError::Invalid>(&why)) {
                co_return std::unexpected(reject(400, "invalid_request", invalid->sentence));
            } else if (auto* other = std::get_if<runners::HandoffRunnerError::Other>(&why)) {
                co_return std::unexpected(coded(internal(other->cause)));
            } else {
                co_return std::unexpected(reject(404, "not_found"));
            }
        }
        auto again = co_await reload(state, agent_id);
        if (!again) co_return std::unexpected(std::move(again.error()));
        agent = std::move(*again);
    }

    // 7. The handle, the old one kept as an alias.
    std::optional<std::string> previous_handle;
    if (update.handle) {
        std::string handle = *update.handle;
        auto stored = co_await state.store.transact(roster::rename_handle_in, agent_id, handle);
        auto renamed = roster::rename_outcome(std::move(stored));
        if (!renamed) {
            const auto& e = renamed.error();
            switch (e.kind()) {
                case roster::RenameHandleError::Kind::invalid:
                    co_return std::unexpected(reject(400, "invalid_handle", std::string(kInvalidHandle)));
                case roster::RenameHandleError::Kind::taken:
                    co_return std::unexpected(reject(409, "handle_taken", e.text()));
                case roster::RenameHandleError::Kind::not_found:
                    co_return std::unexpected(reject(404, "not_found"));
                case roster::RenameHandleError::Kind::other:
                    co_return std::unexpected(coded(internal(e.cause().value_or(Error(e.text())))));
            }
        }
        if (*renamed) {
            previous_handle = (*renamed)->first;
            auto again = co_await reload(state, agent_id);
            if (!again) co_return std::unexpected(std::move(again.error()));
            agent = std::move(*again);
        }
    }

    // 8. The deletion setting.
    std::optional<std::int32_t> days;
    if (!read_delete_days(update.delete_after_days, days)) co_return std::unexpected(reject(400, "invalid_request", std::string(kBadDeleteDays)));

    // 9. Archive or restore.
    if (update.archived == false) {
        auto restored = co_await state.store.transact(roster::unarchive_agent_in, agent_id);
        if (!restored) co_return std::unexpected(coded(internal(restored.error())));
        if (*restored) {
            auto event = agent_event("agent.unarchived", agent_id, caller, json{{"name", agent.name}});
            auto sent = co_await emit(state, std::move(event));
            if (!sent) co_return std::unexpected(std::move(sent.error()));
        }
        auto again = co_await reload(state, agent_id);
        if (!again) co_return std::unexpected(std::move(again.error()));
        agent = std::move(*again);
    } else if (update.archived == true || (!update.delete_after_days.missing() && agent.archived_at)) {
        if (agent.is_main) co_return std::unexpected(reject(409, "main_agent", std::string(kMainAgent)));
        if (!(agent.archived_at && update.delete_after_days.missing())) {
            std::optional<std::int32_t> keep_days = days;
            auto archived = co_await state.store.transact(roster::archive_agent_in, agent_id, keep_days);
            if (!archived) co_return std::unexpected(coded(internal(archived.error())));
            json delete_at = *archived ? json(core::to_rfc3339(**archived)) : json(nullptr);
            auto event = agent_event("agent.archived", agent_id, caller, json{{"name", agent.name}, {"delete_at", delete_at}});
            auto sent = co_await emit(state, std::move(event));
            if (!sent) co_return std::unexpected(std::move(sent.error()));
            auto again = co_await reload(state, agent_id);
            if (!again) co_return std::unexpected(std::move(again.error()));
            agent = std::move(*again);
        }
    }

    // 10. Pause or resume. What the organisation or the owner's account holds, the owner does not
    // lift.
    if (update.paused) {
        if (!*update.paused && agent.archived_at) co_return std::unexpected(reject(409, "archived", std::string(kArchived)));
        if (!*update.paused && agent.paused_reason && roster::held_by_organisation(*agent.paused_reason))
            co_return std::unexpected(reject(409, "paused_locked", std::string(kPausedLocked)));
        auto by = co_await display_name(state, caller);
        if (!by) co_return std::unexpected(std::move(by.error()));
        std::optional<std::string> reason;
        if (*update.paused) reason = fmt::format("Paused by {}", by->value_or("its owner"));
        auto changed = co_await state.store.transact(roster::set_paused_in, agent_id, reason);
        if (!changed) co_return std::unexpected(coded(internal(changed.error())));
        if (*changed) {
            json said = reason ? json(*reason) : json(nullptr);
            std::string_view type = *update.paused ? "agent.paused" : "agent.resumed";
            auto event = agent_event(type, agent_id, caller, json{{"name", agent.name}, {"reason", said}});
            auto sent = co_await emit(state, std::move(event));
            if (!sent) co_return std::unexpected(std::move(sent.error()));
        }
        auto again = co_await reload(state, agent_id);
        if (!again) co_return std::unexpected(std::move(again.error()));
        agent = std::move(*again);
    }

    // 11. A new budget may end today's budget pause.
    if (!update.daily_budget_usd.missing() || !update.daily_token_budget.missing()) {
        std::optional<Uuid> only = agent_id;
        auto released = co_await state.store.transact(roster::release_budget_pauses_in, only);
        if (!released) co_return std::unexpected(coded(internal(released.error())));
        auto again = co_await reload(state, agent_id);
        if (!again) co_return std::unexpected(std::move(again.error()));
        agent = std::move(*again);
    }

    // 12. The update itself.
    json payload = {{"name", agent.name},
                    {"cli", agent.cli},
                    {"model", agent.model},
                    {"handle", agent.slug},
                    {"previous", {{"cli", before.cli}, {"model", before.model}}}};
    if (previous_handle) payload["previous_handle"] = *previous_handle;
    auto updated = agent_event("agent.updated", agent_id, caller, std::move(payload));
    auto sent = co_await emit(state, std::move(updated));
    if (!sent) co_return std::unexpected(std::move(sent.error()));

    // 13. The answer.
    auto shown = co_await view(state, std::move(agent));
    if (!shown) co_return std::unexpected(coded(std::move(shown.error())));
    co_return std::move(*shown);
}

}  // namespace nubo::routes::world
