#include "shared/src/variety/variety.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "shared/src/agents/agents.hpp"
#include "shared/src/backends/backends.hpp"
#include "shared/src/runners/registry.hpp"
#include "shared/src/runs/sessions.hpp"
#include "shared/src/starter_team/available_clis.hpp"

#include "core/text.hpp"

#include <nlohmann/json.hpp>

namespace nubo::variety {

nlohmann::json to_value(const Pick& pick) {
    // Kept in this key order, the way the front end shows a pick.
    auto out = nlohmann::ordered_json::object();
    out["cli"] = pick.cli;
    out["model"] = pick.model;
    return nlohmann::json::parse(out.dump());
}

nlohmann::json to_value(const std::vector<Pick>& picks) {
    auto out = nlohmann::json::array();
    for (const auto& p : picks) out.push_back(to_value(p));
    return out;
}

std::optional<quests::ReviewerChoice> stated(const std::optional<nlohmann::json>& value, std::size_t index) {
    if (!value || !value->is_array() || value->size() <= index) return std::nullopt;
    return quests::ReviewerChoice::from_value((*value)[index]);
}

Pick pick(PickFor use, std::size_t index, const Pins& pins, const Pick& own,
          const std::vector<starter_team::CliModels>& available) {
    for (const auto* pin : {&pins.first, &pins.second, &pins.rule})
        if (*pin) return Pick{(*pin)->cli.value_or(own.cli), (*pin)->model};
    std::vector<Pick> candidates{own};
    for (const auto& entry : available) {
        if (entry.cli == own.cli) continue;
        if (auto best = starter_team::strongest(entry.models)) candidates.push_back(Pick{entry.cli, *best});
    }
    if (use != PickFor::reviewer) return candidates[index % candidates.size()];
    if (candidates.size() >= 2) return candidates[1];
    std::vector<std::string> others;
    for (const auto& entry : available) {
        if (entry.cli != own.cli) continue;
        for (const auto& m : entry.models)
            if (m != own.model) others.push_back(m);
    }
    if (auto best = starter_team::strongest(others)) return Pick{own.cli, *best};
    return own;
}

std::expected<std::optional<quests::ReviewerChoice>, std::string> rule_model(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_object())
        return std::unexpected(R"(model must be {"cli", "model"} with a model, or {} to clear the pin)");
    auto m = value.find("model");
    if (m == value.end() || !m->is_string() || core::text::is_blank(m->get_ref<const std::string&>()))
        return std::nullopt;
    std::optional<std::string> cli;
    if (auto c = value.find("cli"); c != value.end() && c->is_string()) cli = c->get<std::string>();
    auto made = quests::ReviewerChoice::make(cli, m->get_ref<const std::string&>());
    if (!made) {
        auto text = std::move(made).error();
        core::text::replace_all(text, "a reviewer", "a pinned rule");
        core::text::replace_all(text, "reviewer CLI", "CLI");
        return std::unexpected(std::move(text));
    }
    return std::optional<quests::ReviewerChoice>(std::move(*made));
}

namespace {

constexpr std::string_view kRulePin = R"sql(
SELECT model FROM world_rules
 WHERE user_id = $1 AND enabled AND model IS NOT NULL AND (org_id IS NULL OR $2::uuid IS NULL OR org_id = $2)
 ORDER BY position, created_at LIMIT 1)sql";

constexpr std::string_view kAgentPick =
    "SELECT cli, model, owner_user_id, org_id FROM agent_profiles WHERE id = $1";

// The back-ends of the kept devices among the owner's.
Result<std::vector<starter_team::CliModels>> clis_on(core::db::Session& s, const Uuid& owner,
                                                     const std::optional<Uuid>& device, const Pick& pick) {
    auto devices = NUBO_TRY(runners::list_runners_in(s, owner));
    bool opencode = backends::opencode_enabled() ||
                    std::ranges::any_of(devices, [](const auto& r) { return backends::runner_offers_opencode(r.capabilities); });
    if (device) std::erase_if(devices, [&](const runners::RunnerView& r) { return r.id != *device; });
    if (devices.empty()) return std::vector<starter_team::CliModels>{};
    return starter_team::available_clis(devices, opencode, pick.cli, pick.model);
}

}  // namespace

Result<std::vector<starter_team::CliModels>> signed_in_clis_in(core::db::Session& s, const std::optional<Uuid>& owner,
                                                               const std::optional<Uuid>& device, const Pick& pick) {
    if (!owner || !device) return std::vector<starter_team::CliModels>{};
    return clis_on(s, *owner, device, pick);
}

Result<std::vector<starter_team::CliModels>> org_clis_in(core::db::Session& s, const std::optional<Uuid>& owner,
                                                         const std::optional<Uuid>& org, const Pick& pick) {
    // A device belongs to its owner, who works with it in each organisation they are in.
    if (!owner || !org) return std::vector<starter_team::CliModels>{};
    return clis_on(s, *owner, std::nullopt, pick);
}

Result<std::optional<quests::ReviewerChoice>> rule_model_pin_in(core::db::Session& s, const std::optional<Uuid>& person,
                                                                const std::optional<Uuid>& org) {
    if (!person) return std::optional<quests::ReviewerChoice>{};
    auto row = NUBO_TRY(s.query_opt(kRulePin, *person, org));
    if (!row) return std::optional<quests::ReviewerChoice>{};
    return quests::ReviewerChoice::from_value(row->get<nlohmann::json>("model"));
}

Result<std::vector<Pick>> crew_preview_in(core::db::Session& s, const Uuid& agent) {
    auto row = NUBO_TRY(s.query_one(kAgentPick, agent));
    Pick own{row.get<std::string>("cli"), row.get<std::string>("model")};
    auto owner = row.get_opt<Uuid>("owner_user_id");
    auto org = row.get_opt<Uuid>("org_id");
    auto pin = NUBO_TRY(rule_model_pin_in(s, owner, org));
    Pins pins = pin ? Pins::rule_only(*pin) : Pins{};
    auto available = NUBO_TRY(org_clis_in(s, owner, org, own));
    std::vector<Pick> picks;
    for (std::size_t slot = 0; slot < kCrewSlots; ++slot) picks.push_back(pick(PickFor::crew, slot, pins, own, available));
    return picks;
}

Result<std::optional<Pick>> reviewer_for_in(core::db::Session& s, const agents::WorldAgent& agent,
                                            const runs::AgentSession& session) {
    Pins pins;
    if (session.reviewer) pins.first = quests::ReviewerChoice::from_value(*session.reviewer);
    if (agent.reviewer) pins.second = quests::ReviewerChoice::from_value(*agent.reviewer);
    pins.rule = NUBO_TRY(rule_model_pin_in(s, agent.owner_user_id, agent.org_id));
    const Pick own{session.backend, session.model};
    auto available = NUBO_TRY(signed_in_clis_in(s, agent.owner_user_id, agent.runner_id, own));
    if (!pins.first && !pins.second && !pins.rule && available.empty()) return std::optional<Pick>{};
    return std::optional<Pick>(pick(PickFor::reviewer, 0, pins, own, available));
}

}  // namespace nubo::variety
