// A person's API tokens; paths relative to "/api".
#include "api/src/routes/tokens.hpp"

#include "api/src/access/roles.hpp"
#include "api/src/auth/auth.hpp"
#include "api/src/http_errors.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/state.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "shared/src/api_tokens/api_token.hpp"
#include "shared/src/orgs/role.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/agents/agent_visibility.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::routes::tokens {

namespace {

using api::ApiResult;

constexpr std::int64_t kDefaultDays = 90;
constexpr std::int64_t kMaxDays = 365;
constexpr std::size_t kMaxAgents = 50;
// A database failure is logged; the person gets these instead of the database's own words.
constexpr std::string_view kLookupFailed = "lookup failed";
constexpr std::string_view kStoreFailed = "could not save the token; try again";
constexpr std::string_view kHiddenAgent = "one of those agents does not exist or is hidden from you";

struct NewToken {
    std::string name;
    std::string scope;                            // "read" or "write"
    std::optional<std::vector<Uuid>> agent_ids;   // none: every agent
    std::optional<std::int64_t> expires_in_days;  // none: 90

    static NewToken read_json(core::json::Reader& r) {
        NewToken t;
        t.name = r.required<std::string>("name");
        t.scope = r.required<std::string>("scope");
        t.agent_ids = r.optional<std::vector<Uuid>>("agent_ids");
        t.expires_in_days = r.optional<std::int64_t>("expires_in_days");
        return t;
    }
};

// GET /world/tokens: live tokens, and those that ended in the last 7 days.
core::Task<ApiResult<>> list(const api::AppState& state, Ext<auth::UserId> user) {
    auto tokens = co_await state.store.transact(api_tokens::list_tokens_in, user->id);
    if (!tokens) co_return std::unexpected(api::internal(tokens.error()));
    std::string out = "[";
    for (const auto& token : *tokens) {
        if (out.size() > 1) out += ',';
        core::json::append_record(out, token);
    }
    co_return Response::json_text(out + "]");
}

// POST /world/tokens: 201 with the token and its secret; refusals are {"error": sentence}.
core::Task<ApiResult<>> create(const api::AppState& state, Ext<auth::UserId> user, Ext<orgs::Role> role,
                               Json<NewToken> body) {
    const auto& req = *body;
    auto scope = api_tokens::parse_scope(req.scope);
    if (!scope) co_return std::unexpected(api::refuse(400, "scope must be read or write"));
    if (*scope == api_tokens::Scope::write && *role < orgs::Role::write)
        co_return std::unexpected(api::refuse(403, "your access level only allows read tokens"));

    auto viewer = co_await access::viewer_for(state, user->id);
    if (!viewer) co_return std::unexpected(api::internal(viewer.error()).saying(std::string(kLookupFailed)));

    if (req.agent_ids) {
        for (const auto& agent_id : *req.agent_ids) {
            auto agent = co_await state.store.transact(agents::get_agent_in, agent_id);
            if (!agent) co_return std::unexpected(api::internal(agent.error()).saying(std::string(kLookupFailed)));
            if (!*agent || !agents::listed_for(*viewer, **agent))
                co_return std::unexpected(api::refuse(400, std::string(kHiddenAgent)));
        }
    }

    auto name = api_tokens::clean_name(req.name);
    if (!name) co_return std::unexpected(api::refuse(400, name.error().message()));
    auto days = req.expires_in_days.value_or(kDefaultDays);
    if (days < 1 || days > kMaxDays)
        co_return std::unexpected(api::refuse(400, "tokens last between 1 and " + std::to_string(kMaxDays) + " days"));
    if (req.agent_ids && (req.agent_ids->empty() || req.agent_ids->size() > kMaxAgents))
        co_return std::unexpected(api::refuse(400, "pick between 1 and " + std::to_string(kMaxAgents) +
                                                       " agents, or leave the list out for all of them"));

    auto lifetime = static_cast<std::int32_t>(days);
    auto creation =
        co_await state.store.transact(api_tokens::create_token_in, user->id, *name, *scope, req.agent_ids, lifetime);
    if (!creation) co_return std::unexpected(api::internal(creation.error()).saying(std::string(kStoreFailed)));
    if (!creation->created) co_return std::unexpected(api::refuse(400, creation->refusal));
    co_return Response::json_text(core::json::to_text(*creation->created), 201);
}

// DELETE /world/tokens/{id}: 204, or 404 for a token that is not the caller's or already revoked.
core::Task<ApiResult<>> revoke(const api::AppState& state, Ext<auth::UserId> user, Path<Uuid> id) {
    auto revoked = co_await state.store.transact(api_tokens::revoke_token_in, *id, user->id);
    if (!revoked) co_return std::unexpected(api::internal(revoked.error()));
    if (!*revoked) co_return std::unexpected(api::status(404));
    co_return Response(204);
}

}  // namespace

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<list>("/world/tokens", state);
    r.post<create>("/world/tokens", state);
    r.del<revoke>("/world/tokens/{id}", state);
}

}  // namespace nubo::routes::tokens
