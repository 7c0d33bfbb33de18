#pragma once
// API tokens: the token text (a fixed prefix and a random part), what a token allows, the records
// its owner sees, and the store operations that list, create, revoke and use them. Only a digest
// of the text is ever stored.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/role.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
class Session;
}  // namespace nubo::core::db
namespace nubo::core::json {
class ObjectWriter;
}

namespace nubo::api_tokens {

// Three lower-case letters and an underscore, the same for every token.
inline constexpr std::string_view kTokenPrefix = "nbo_";
// The select list of every query that returns an ApiToken.
inline constexpr std::string_view kTokenColumns =
    "id, name, prefix, scope, agent_ids, created_at, expires_at, last_used_at, revoked_at";
inline constexpr std::string_view kNoName = "give the token a name";
// A person holds at most this many live tokens.
inline constexpr std::size_t kMaxLiveTokens = 25;

// What a token may do at most: read, or everything its owner may do.
enum class Scope : std::uint8_t { read, write };
// "read", "write".
std::string_view scope_name(Scope scope);
// Exactly "read" or "write".
std::optional<Scope> parse_scope(std::string_view text);
// The access level a token of this scope acts at for an owner of `level`: a read token never
// above read, a write token at the owner's full level.
orgs::Role cap(Scope scope, orgs::Role level);

// The agents a token may act for: every agent, or only those listed.
struct TokenGrant {
    std::optional<std::vector<Uuid>> agent_ids;

    // Always without a list; otherwise only the listed ids (an empty list allows none).
    bool allows_agent(const Uuid& agent) const;
};

struct ApiToken {
    Uuid id{};
    std::string name;
    std::string prefix;
    std::string scope;
    std::optional<std::vector<Uuid>> agent_ids;  // none: every agent
    Timestamp created_at{};
    Timestamp expires_at{};
    std::optional<Timestamp> last_used_at;
    std::optional<Timestamp> revoked_at;

    static ApiToken from_row(const core::db::Row& row);
    // The keys in field order, absent values as null; the secret is never part of it.
    void write_json(core::json::ObjectWriter& w) const;
};

// The answer to a creation: the token's keys followed by `secret`, the only time it is shown.
struct CreatedToken {
    ApiToken token;
    std::string secret;

    void write_json(core::json::ObjectWriter& w) const;
};

// The prefix and a runner token: 47 characters.
Result<std::string> new_secret();
// The first 10 characters.
std::string display_prefix(std::string_view token);
// Starts with the prefix and is 25 to 199 bytes long: whether a presented credential is taken as
// an API token at all, before anything is hashed or looked up.
bool looks_like_token(std::string_view text);
// Trimmed, control characters (below 32, and 127 to 159) removed, at most 60 characters; an
// empty result fails with kNoName. Ill-formed UTF-8 reads as U+FFFD.
Result<std::string> clean_name(std::string_view name);

// How a creation ended: the token with its secret, or the sentence that refused it.
struct Creation {
    std::optional<CreatedToken> created;
    std::string refusal;
};

// The person's live tokens, and those that ended in the last 7 days after them; newest first.
Result<std::vector<ApiToken>> list_tokens_in(core::db::Session& s, const Uuid& user);
// A new token of the person's, unless they hold kMaxLiveTokens live ones already (a refusal).
// One person's creations take turns, so the limit holds for requests that come at once. The
// organisation is the database's choice: the person's active one while they belong to it.
Result<Creation> create_token_in(core::db::Session& s, const Uuid& user, const std::string& name, Scope scope,
                                 const std::optional<std::vector<Uuid>>& agent_ids, std::int32_t days);
// Revokes the person's token; false when they have no live token of that id.
Result<bool> revoke_token_in(core::db::Session& s, const Uuid& token, const Uuid& user);

// A live token that a presented text matched. The scope stays text: a caller refuses a token
// whose scope it cannot read.
struct TokenUse {
    Uuid id{};
    Uuid user_id{};
    Uuid org_id{};
    std::string scope;
    TokenGrant grant;
};

// The live token (neither revoked nor expired) whose digest the text has, recording the use; none
// when there is no such token. Hashing and recording are one statement, so a revocation that
// committed first turns every later use away.
Result<std::optional<TokenUse>> use_token_in(core::db::Session& s, std::string_view token);

}  // namespace nubo::api_tokens
