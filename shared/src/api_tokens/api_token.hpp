#pragma once
// API tokens as their owner sees them, the token text (a fixed prefix and a random part), and the
// store operations that list, create and revoke them. Only a digest of the text is ever stored.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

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

namespace nubo::api_tokens {

// Three lower-case letters and an underscore, the same for every token.
inline constexpr std::string_view kTokenPrefix = "nbo_";
// The select list of every query that returns an ApiToken.
inline constexpr std::string_view kTokenColumns =
    "id, name, prefix, scope, agent_ids, created_at, expires_at, last_used_at, revoked_at";
inline constexpr std::string_view kNoName = "give the token a name";
inline constexpr std::string_view kNoRandom = "secure random generation failed";
// A person holds at most this many live tokens.
inline constexpr std::size_t kMaxLiveTokens = 25;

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
    // The keys in field order; the secret is never part of it.
    std::string to_json() const;
};

// The answer to a creation: the token's keys followed by `secret`, the only time it is shown.
struct CreatedToken {
    ApiToken token;
    std::string secret;
    std::string to_json() const;
};

// The prefix and 43 characters of URL-safe base64 over 32 random bytes: 47 characters.
Result<std::string> new_secret();
// The first 10 characters.
std::string display_prefix(std::string_view token);
// Starts with the prefix and is 25 to 199 bytes long.
bool looks_like_token(std::string_view text);
// Trimmed, control characters (below 32, and 127 to 159) removed, at most 60 characters; an
// empty result fails with kNoName.
Result<std::string> clean_name(std::string_view name);

// How a creation ended: the token with its secret, or the sentence that refused it.
struct Creation {
    std::optional<CreatedToken> created;
    std::string refusal;
};

// The person's live tokens, and those that ended in the last 7 days after them; newest first.
Result<std::vector<ApiToken>> list_tokens_in(core::db::Session& s, const Uuid& user);
// A new token of the person's, unless they hold kMaxLiveTokens live ones already or the random
// source fails (a refusal). One person's creations take turns, so the limit holds for requests
// that come at once.
Result<Creation> create_token_in(core::db::Session& s, const Uuid& user, const std::string& name,
                                 const std::string& scope, const std::optional<std::vector<Uuid>>& agent_ids,
                                 std::int32_t days);
// Revokes the person's token; false when they have no live token of that id.
Result<bool> revoke_token_in(core::db::Session& s, const Uuid& token, const Uuid& user);

}  // namespace nubo::api_tokens
