#include "api/src/routes/tokens.hpp"

#include "api/src/access.hpp"
#include "api/src/state.hpp"
#include "core/crypto/digest.hpp"
#include "core/db/pool.hpp"
#include "core/log/log.hpp"
#include "shared/src/api_tokens/api_token.hpp"
#include "shared/src/world/agents.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace nubo::routes::tokens {

namespace {

using core::http::Response;

constexpr std::int64_t kDefaultDays = 90;
constexpr std::int64_t kMaxDays = 365;
constexpr std::size_t kMaxAgents = 50;
// A database failure is logged; the person gets this instead of the database's own words.
constexpr std::string_view kStoreFailed = "could not save the token; try again";

// Logs a server fault as the world routes do and gives its status: 507 when the database's disk
// is full, else 500.
int internal(const Error& e) {
    core::log::error("nubo_api::routes::world", "world route failed", {{"error", e.what()}});
    auto text = e.what();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (e.sqlstate() == "53100" || text.find("no space left on device") != std::string::npos) return 507;
    return 500;
}

Response refuse(int status, std::string_view sentence) {
    return Response::json(nlohmann::json{{"error", sentence}}, status);
}

// Either the created token or the sentence that refused it.
struct Outcome {
    std::optional<api_tokens::CreatedToken> created;
    std::string refusal;
};

Result<Outcome> insert_token(core::db::Tx& tx, const Uuid& user, const std::string& name, const std::string& scope,
                             const std::optional<std::vector<Uuid>>& agents, std::int32_t days) {
    // One person's creations take turns, so the limit holds even for simultaneous requests.
    NUBO_TRY(tx.exec("SELECT pg_advisory_xact_lock(hashtext('api_tokens:' || $1::text))", user));
    auto live = NUBO_TRY(tx.query_scalar<std::int64_t>(
        "SELECT COUNT(*) FROM api_tokens WHERE user_id = $1 AND revoked_at IS NULL AND expires_at > NOW()", user));
    if (live >= static_cast<std::int64_t>(kMaxLiveTokens))
        return Outcome{std::nullopt,
                       "you already have " + std::to_string(kMaxLiveTokens) + " tokens; revoke one first"};
    auto secret = api_tokens::new_secret();
    if (!secret) return Outcome{std::nullopt, secret.error().message()};

    static const std::string sql =
        "INSERT INTO api_tokens (user_id, name, token_hash, prefix, scope, agent_ids, expires_at)\n"
        "VALUES ($1, $2, $3, $4, $5, $6, NOW() + make_interval(days => $7)) RETURNING " +
        std::string(api_tokens::kTokenColumns);
    auto row = NUBO_TRY(tx.query_opt(sql, user, name, core::crypto::sha256(*secret),
                                     api_tokens::display_prefix(*secret), scope, agents, days));
    if (!row) return fail("the new token was not returned");
    return Outcome{api_tokens::CreatedToken{api_tokens::ApiToken::from_row(*row), std::move(*secret)}, {}};
}

}  // namespace

NewToken NewToken::read_json(core::json::Reader& r) {
    NewToken t;
    t.name = r.required<std::string>("name");
    t.scope = r.required<std::string>("scope");
    t.agent_ids = r.optional<std::vector<Uuid>>("agent_ids");
    t.expires_in_days = r.optional<std::int64_t>("expires_in_days");
    return t;
}

core::Task<Response> list(const api::AppState& state, core::http::Ext<auth::UserId> user) {
    static const std::string sql = "SELECT " + std::string(api_tokens::kTokenColumns) +
                                   " FROM api_tokens WHERE user_id = $1\n"
                                   "AND COALESCE(revoked_at, expires_at) > NOW() - INTERVAL '7 days'\n"
                                   "ORDER BY revoked_at IS NOT NULL OR expires_at <= NOW(), created_at DESC";
    auto id = user->id;
    auto rows = co_await state.pool.with([&](core::db::Conn& conn) -> Result<std::string> {
        auto found = NUBO_TRY(conn.query(sql, id));
        std::string out = "[";
        for (auto row : found) {
            if (out.size() > 1) out += ',';
            out += api_tokens::ApiToken::from_row(row).to_json();
        }
        return out + "]";
    });
    if (!rows) co_return Response(internal(rows.error()));
    co_return Response::json_text(std::move(*rows));
}

core::Task<Response> create(const api::AppState& state, core::http::Ext<auth::UserId> user,
                            core::http::Ext<orgs::Role> role, core::http::Json<NewToken> body) {
    const auto& req = *body;
    if (req.scope != "read" && req.scope != "write") co_return refuse(400, "scope must be read or write");
    if (req.scope == "write" && *role < orgs::Role::write)
        co_return refuse(403, "your access level only allows read tokens");

    auto viewer = co_await access::viewer_for(state, user->id);
    if (!viewer) co_return refuse(viewer.error(), "lookup failed");

    if (req.agent_ids) {
        for (const auto& agent_id : *req.agent_ids) {
            auto agent = co_await world::get_agent(state.store, agent_id);
            if (!agent) co_return refuse(internal(agent.error()), "lookup failed");
            if (!*agent || !access::agent_visible(*viewer, **agent))
                co_return refuse(400, "one of those agents does not exist or is hidden from you");
        }
    }

    auto name = api_tokens::clean_name(req.name);
    if (!name) co_return refuse(400, name.error().message());
    auto days = req.expires_in_days.value_or(kDefaultDays);
    if (days < 1 || days > kMaxDays)
        co_return refuse(400, "tokens last between 1 and " + std::to_string(kMaxDays) + " days");
    if (req.agent_ids && (req.agent_ids->empty() || req.agent_ids->size() > kMaxAgents))
        co_return refuse(400, "pick between 1 and " + std::to_string(kMaxAgents) +
                                  " agents, or leave the list out for all of them");

    auto id = user->id;
    auto outcome = co_await state.pool.transact([&](core::db::Tx& tx) {
        return insert_token(tx, id, *name, req.scope, req.agent_ids, static_cast<std::int32_t>(days));
    });
    if (!outcome) {
        internal(outcome.error());
        co_return refuse(400, kStoreFailed);
    }
    if (!outcome->created) co_return refuse(400, outcome->refusal);
    co_return Response::json_text(outcome->created->to_json(), 201);
}

core::Task<Response> revoke(const api::AppState& state, core::http::Ext<auth::UserId> user,
                            core::http::Path<Uuid> id) {
    auto owner = user->id;
    auto token = *id;
    auto changed = co_await state.pool.with([&](core::db::Conn& conn) {
        return conn.exec(
            "UPDATE api_tokens SET revoked_at = NOW() WHERE id = $1 AND user_id = $2 AND revoked_at IS NULL", token,
            owner);
    });
    if (!changed) co_return Response(internal(changed.error()));
    co_return Response(*changed == 1 ? 204 : 404);
}

}  // namespace nubo::routes::tokens
