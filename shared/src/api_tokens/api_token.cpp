#include "shared/src/api_tokens/api_token.hpp"

#include "core/db/row.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "shared/src/runners/tokens.hpp"

#include <algorithm>

namespace nubo::api_tokens {

namespace {

const std::string kListTokens = "SELECT " + std::string(kTokenColumns) + R"sql( FROM api_tokens
     WHERE user_id = $1 AND COALESCE(revoked_at, expires_at) > NOW() - INTERVAL '7 days'
     ORDER BY revoked_at IS NOT NULL OR expires_at <= NOW(), created_at DESC)sql";

constexpr std::string_view kCountLive = R"sql(
    SELECT COUNT(*) FROM api_tokens WHERE user_id = $1 AND revoked_at IS NULL AND expires_at > NOW())sql";

const std::string kInsertToken = R"sql(
    INSERT INTO api_tokens (user_id, name, token_hash, prefix, scope, agent_ids, expires_at)
    VALUES ($1, $2, $3, $4, $5, $6, NOW() + make_interval(days => $7)) RETURNING )sql" +
                                 std::string(kTokenColumns);

constexpr std::string_view kRevoke = R"sql(
    UPDATE api_tokens SET revoked_at = NOW() WHERE id = $1 AND user_id = $2 AND revoked_at IS NULL)sql";

constexpr std::string_view kUse = R"sql(
    UPDATE api_tokens SET last_used_at = NOW()
     WHERE token_hash = $1 AND revoked_at IS NULL AND expires_at > NOW()
    RETURNING id, user_id, scope, agent_ids, org_id)sql";

constexpr std::size_t kDisplayChars = 10;
constexpr std::size_t kNameChars = 60;

bool control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

std::string_view scope_name(Scope scope) { return scope == Scope::write ? "write" : "read"; }

std::optional<Scope> parse_scope(std::string_view text) {
    if (text == "read") return Scope::read;
    if (text == "write") return Scope::write;
    return std::nullopt;
}

orgs::Role cap(Scope scope, orgs::Role level) {
    if (scope == Scope::write) return level;
    return std::min(level, orgs::Role::read);
}

bool TokenGrant::allows_agent(const Uuid& agent) const {
    return !agent_ids || std::ranges::find(*agent_ids, agent) != agent_ids->end();
}

ApiToken ApiToken::from_row(const core::db::Row& row) {
    return ApiToken{
        .id = row.get<Uuid>("id"),
        .name = row.get<std::string>("name"),
        .prefix = row.get<std::string>("prefix"),
        .scope = row.get<std::string>("scope"),
        .agent_ids = row.get_opt<std::vector<Uuid>>("agent_ids"),
        .created_at = row.get<Timestamp>("created_at"),
        .expires_at = row.get<Timestamp>("expires_at"),
        .last_used_at = row.get_opt<Timestamp>("last_used_at"),
        .revoked_at = row.get_opt<Timestamp>("revoked_at"),
    };
}

void ApiToken::write_json(core::json::ObjectWriter& w) const {
    w.uuid("id", id)
        .string("name", name)
        .string("prefix", prefix)
        .string("scope", scope)
        .field("agent_ids", agent_ids)
        .timestamp("created_at", created_at)
        .timestamp("expires_at", expires_at)
        .field("last_used_at", last_used_at)
        .field("revoked_at", revoked_at);
}

void CreatedToken::write_json(core::json::ObjectWriter& w) const {
    token.write_json(w);
    w.string("secret", secret);
}

Result<std::string> new_secret() { return std::string(kTokenPrefix) + NUBO_TRY(runners::random_token()); }

std::string display_prefix(std::string_view token) {
    return std::string(core::text::first_chars(token, kDisplayChars));
}

bool looks_like_token(std::string_view text) {
    return text.size() >= 25 && text.size() <= 199 && text.starts_with(kTokenPrefix);
}

Result<std::string> clean_name(std::string_view submitted) {
    // Ill-formed bytes become U+FFFD first: kept as they were, two of them could join into a
    // control character once what stood between them was removed.
    auto repaired = core::repair_utf8(submitted);
    auto name = core::text::trim(repaired);
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size() && chars < kNameChars;) {
        auto start = i;
        if (control(core::text::next_code_point(name, i))) continue;
        out.append(name.substr(start, i - start));
        ++chars;
    }
    if (out.empty()) return fail(std::string(kNoName));
    return out;
}

Result<std::vector<ApiToken>> list_tokens_in(core::db::Session& s, const Uuid& user) {
    std::vector<ApiToken> out;
    for (const auto& row : NUBO_TRY(s.query(kListTokens, user))) out.push_back(ApiToken::from_row(row));
    return out;
}

Result<Creation> create_token_in(core::db::Session& s, const Uuid& user, const std::string& name, Scope scope,
                                 const std::optional<std::vector<Uuid>>& agent_ids, std::int32_t days) {
    NUBO_TRY(s.advisory_xact_lock("api_tokens:" + core::to_string(user)));
    auto live = NUBO_TRY(s.query_scalar<std::int64_t>(kCountLive, user));
    if (live >= static_cast<std::int64_t>(kMaxLiveTokens)) {
        auto refusal = "you already have " + std::to_string(kMaxLiveTokens) + " tokens; revoke one first";
        return Creation{std::nullopt, std::move(refusal)};
    }
    auto secret = NUBO_TRY(new_secret());
    auto row = NUBO_TRY(s.query_one(kInsertToken, user, name, runners::token_hash(secret), display_prefix(secret),
                                    scope_name(scope), agent_ids, days));
    return Creation{CreatedToken{ApiToken::from_row(row), std::move(secret)}, {}};
}

Result<bool> revoke_token_in(core::db::Session& s, const Uuid& token, const Uuid& user) {
    return NUBO_TRY(s.exec(kRevoke, token, user)) == 1;
}

Result<std::optional<TokenUse>> use_token_in(core::db::Session& s, std::string_view token) {
    auto row = NUBO_TRY(s.query_opt(kUse, runners::token_hash(token)));
    if (!row) return std::optional<TokenUse>{};
    return TokenUse{
        .id = row->get<Uuid>("id"),
        .user_id = row->get<Uuid>("user_id"),
        .org_id = row->get<Uuid>("org_id"),
        .scope = row->get<std::string>("scope"),
        .grant = {row->get_opt<std::vector<Uuid>>("agent_ids")},
    };
}

}  // namespace nubo::api_tokens
