#include "shared/src/api_tokens/api_token.hpp"

#include "core/text.hpp"

#include "core/crypto/digest.hpp"
#include "core/crypto/encoding.hpp"
#include "core/crypto/random.hpp"
#include "core/db/session.hpp"
#include "core/json/writer.hpp"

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

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kDisplayChars = 10;
constexpr std::size_t kNameChars = 60;

// Length in bytes of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xe) return 3;
    if ((lead >> 3) == 0x1e) return 4;
    return 1;
}

// The code point of the sequence at `s[i]` (well-formed input assumed; the JSON reader ensured it).
char32_t code_point(std::string_view s, std::size_t i, std::size_t len) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    switch (len) {
        case 2: return char32_t((b(0) & 0x1f) << 6 | (b(1) & 0x3f));
        case 3: return char32_t((b(0) & 0x0f) << 12 | (b(1) & 0x3f) << 6 | (b(2) & 0x3f));
        case 4: return char32_t((b(0) & 0x07) << 18 | (b(1) & 0x3f) << 12 | (b(2) & 0x3f) << 6 | (b(3) & 0x3f));
        default: return b(0);
    }
}

using core::text::trim;

std::string uuid_array(const std::vector<Uuid>& ids) {
    std::string out = "[";
    for (const auto& id : ids) {
        if (out.size() > 1) out += ',';
        out += '"' + core::to_string(id) + '"';
    }
    return out + "]";
}

core::json::ObjectWriter write_token(const ApiToken& t) {
    core::json::ObjectWriter w;
    w.uuid("id", t.id).string("name", t.name).string("prefix", t.prefix).string("scope", t.scope);
    if (t.agent_ids) w.raw("agent_ids", uuid_array(*t.agent_ids));
    else w.null("agent_ids");
    w.timestamp("created_at", t.created_at).timestamp("expires_at", t.expires_at);
    if (t.last_used_at) w.timestamp("last_used_at", *t.last_used_at);
    else w.null("last_used_at");
    if (t.revoked_at) w.timestamp("revoked_at", *t.revoked_at);
    else w.null("revoked_at");
    return w;
}

}  // namespace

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

std::string ApiToken::to_json() const { return write_token(*this).finish(); }

std::string CreatedToken::to_json() const { return write_token(token).string("secret", secret).finish(); }

Result<std::string> new_secret() {
    auto bytes = core::crypto::random_bytes(kSecretBytes);
    if (!bytes) return fail(std::string(kNoRandom));
    return std::string(kTokenPrefix) + core::crypto::base64url_encode(*bytes);
}

std::string display_prefix(std::string_view token) {
    std::size_t at = 0;
    for (std::size_t chars = 0; at < token.size() && chars < kDisplayChars; ++chars)
        at += sequence_length(static_cast<unsigned char>(token[at]));
    return std::string(token.substr(0, std::min(at, token.size())));
}

bool looks_like_token(std::string_view text) {
    return text.size() >= 25 && text.size() <= 199 && text.starts_with(kTokenPrefix);
}

Result<std::string> clean_name(std::string_view name) {
    name = trim(name);
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size() && chars < kNameChars;) {
        auto len = std::min(sequence_length(static_cast<unsigned char>(name[i])), name.size() - i);
        auto cp = code_point(name, i, len);
        if (!(cp < 32 || (cp >= 127 && cp <= 159))) {
            out.append(name.substr(i, len));
            ++chars;
        }
        i += len;
    }
    if (out.empty()) return fail(std::string(kNoName));
    return out;
}

Result<std::vector<ApiToken>> list_tokens_in(core::db::Session& s, const Uuid& user) {
    std::vector<ApiToken> out;
    for (const auto& row : NUBO_TRY(s.query(kListTokens, user))) out.push_back(ApiToken::from_row(row));
    return out;
}

Result<Creation> create_token_in(core::db::Session& s, const Uuid& user, const std::string& name,
                                 const std::string& scope, const std::optional<std::vector<Uuid>>& agent_ids,
                                 std::int32_t days) {
    NUBO_TRY(s.advisory_xact_lock("api_tokens:" + core::to_string(user)));
    auto live = NUBO_TRY(s.query_scalar<std::int64_t>(kCountLive, user));
    if (live >= static_cast<std::int64_t>(kMaxLiveTokens)) {
        auto refusal = "you already have " + std::to_string(kMaxLiveTokens) + " tokens; revoke one first";
        return Creation{std::nullopt, std::move(refusal)};
    }
    auto secret = new_secret();
    if (!secret) return Creation{std::nullopt, secret.error().message()};
    auto row = NUBO_TRY(s.query_one(kInsertToken, user, name, core::crypto::sha256(*secret), display_prefix(*secret),
                                    scope, agent_ids, days));
    return Creation{CreatedToken{ApiToken::from_row(row), std::move(*secret)}, {}};
}

Result<bool> revoke_token_in(core::db::Session& s, const Uuid& token, const Uuid& user) {
    return NUBO_TRY(s.exec(kRevoke, token, user)) == 1;
}

}  // namespace nubo::api_tokens
