// World rules; paths relative to "/api". Only an organisation's admin reaches its rules. Refusals
// are bare statuses, except those of a rule's change, which say why in {"error": sentence}.
#include "api/src/routes/world_rules.hpp"

#include "api/src/auth/auth.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/world/replies.hpp"
#include "api/src/routes/world_bodies.hpp"
#include "api/src/state.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "shared/src/orgs/viewer.hpp"
#include "shared/src/pr_actions/action_rules.hpp"
#include "shared/src/rules/world_rule.hpp"
#include "shared/src/variety/variety.hpp"

#include <algorithm>
#include <array>

namespace nubo::routes::world_rules {

namespace {

using api::ApiResult;
using world::internal;
using world_bodies::CreateRule;
using world_bodies::UpdateRule;

constexpr std::array<std::string_view, 4> kScopes = {"all", "talk", "work", "allow"};
constexpr std::string_view kNeedsTextAndScope = "A rule needs some text and a known scope.";

bool known_scope(std::string_view scope) { return std::ranges::find(kScopes, scope) != kScopes.end(); }

// The organisation whose rules the person may change: the active one, for its admin.
std::optional<Uuid> reach_org(const orgs::Viewer& viewer) {
    if (viewer.role != orgs::Role::admin) return std::nullopt;
    return viewer.org_id;
}

Response rule_answer(const rules::WorldRule& rule, int status = 200) {
    return Response::json_text(core::json::to_text(rule), status);
}

// GET /world/rules
core::Task<ApiResult<>> list_rules(const api::AppState& state, Ext<orgs::Viewer> viewer) {
    auto list = co_await state.store.transact(rules::list_rules_in, viewer->user_id, viewer->org_id);
    if (!list) co_return std::unexpected(internal(list.error()));
    co_return Response::json_text(world::records_text(*list));
}

// POST /world/rules: the person's own rule, or with `global` their organisation's (admins only).
core::Task<ApiResult<>> create_rule(const api::AppState& state, Ext<orgs::Viewer> viewer, Json<CreateRule> body) {
    const auto scope = body->scope.value_or("all");
    const auto text = std::string(core::text::trim(body->body));
    if (text.empty() || !known_scope(scope)) co_return std::unexpected(api::status(400));
    std::optional<Uuid> user = viewer->user_id;
    if (body->global) {
        if (viewer->role != orgs::Role::admin) co_return std::unexpected(api::status(403));
        user.reset();
    }
    auto made = co_await state.store.transact(rules::create_rule_in, user, scope, text, viewer->org_id);
    if (!made) co_return std::unexpected(internal(made.error()));
    co_return rule_answer(*made, 201);
}

// PATCH /world/rules/{id}: every value is checked before anything is written, and the change is
// one step, so a refusal leaves the rule as it was.
core::Task<ApiResult<>> update_rule(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> id,
                                    Json<UpdateRule> body) {
    rules::RuleChange change;
    change.scope = body->scope;
    change.enabled = body->enabled;
    if (change.scope && !known_scope(*change.scope))
        co_return std::unexpected(api::refuse(400, std::string(kNeedsTextAndScope)));
    if (body->body) {
        change.body = std::string(core::text::trim(*body->body));
        if (change.body->empty()) co_return std::unexpected(api::refuse(400, std::string(kNeedsTextAndScope)));
    }
    if (body->github_repos) {
        auto cleaned = pr_actions::clean_repos(*body->github_repos);
        if (!cleaned) co_return std::unexpected(api::refuse(400, std::move(cleaned).error()));
        change.github_repos = std::move(*cleaned);
    }
    if (body->model) {
        auto pin = variety::rule_model(*body->model);
        if (!pin) co_return std::unexpected(api::refuse(400, std::move(pin).error()));
        change.model = *pin ? std::optional<nlohmann::json>((*pin)->to_value()) : std::nullopt;
    }
    auto changed = co_await state.store.transact(rules::change_rule_in, *id, viewer->user_id, reach_org(*viewer), change);
    if (!changed) {
        const auto& e = changed.error();
        if (!e.is_refusal()) co_return std::unexpected(internal(e));
        co_return std::unexpected(api::refuse(e.message() == rules::kRuleGone ? 404 : 400, e.message()));
    }
    co_return rule_answer(*changed);
}

// DELETE /world/rules/{id}
core::Task<ApiResult<>> delete_rule(const api::AppState& state, Ext<orgs::Viewer> viewer, Path<Uuid> id) {
    auto deleted = co_await state.store.transact(rules::delete_rule_in, *id, viewer->user_id, reach_org(*viewer));
    if (!deleted) co_return std::unexpected(internal(deleted.error()));
    if (!*deleted) co_return std::unexpected(api::status(404));
    co_return Response::empty(204);
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<list_rules>("/world/rules", state);
    r.post<create_rule>("/world/rules", state);
    r.patch<update_rule>("/world/rules/{id}", state);
    r.del<delete_rule>("/world/rules/{id}", state);
}

}  // namespace nubo::routes::world_rules
