#include "shared/src/variety/variety.hpp"

#include "shared/src/agents/agents.hpp"
#include "shared/src/runs/sessions.hpp"

#include "shared/src/backends/backends.hpp"
#include "shared/src/runners/registry.hpp"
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

Result<std::vector<starter_team::CliModels>> signed_in_clis_in(core::db::Session& s, const std::optional<Uuid>& owner,
                                                               const std::optional<Uuid>& device, const Pick& pick) {
    if (!owner || !device) return std::vector<starter_team::CliModels>{};
    auto devices = NUBO_TRY(runners::list_runners_in(s, *owner));
    auto found = std::ranges::find(devices, *device, &runners::RunnerView::id);
    if (found == devices.end()) return std::vector<starter_team::CliModels>{};
    bool opencode = backends::opencode_enabled() ||
                    std::ranges::any_of(devices, [](const auto& r) { return backends::runner_offers_opencode(r.capabilities); });
    return starter_team::available_clis({*found}, opencode, pick.cli, pick.model);
}

Result<std::optional<Pick>> reviewer_for_in(core::db::Session& s, const agents::WorldAgent& agent,
                                            const runs::AgentSession& session) {
    Pins pins;
    if (session.reviewer) pins.first = quests::ReviewerChoice::from_value(*session.reviewer);
    if (agent.reviewer) pins.second = quests::ReviewerChoice::from_value(*agent.reviewer);
    const Pick own{session.backend, session.model};
    auto available = NUBO_TRY(signed_in_clis_in(s, agent.owner_user_id, agent.runner_id, own));
    if (!pins.first && !pins.second && available.empty()) return std::optional<Pick>{};
    return std::optional<Pick>(pick(PickFor::reviewer, 0, pins, own, available));
}

}  // namespace nubo::variety
