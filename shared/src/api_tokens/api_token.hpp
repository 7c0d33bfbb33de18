#pragma once
// API tokens as their owner sees them, and the token text: a fixed prefix and a random part. Only
// a digest of the text is ever stored.
#include "core/error.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::core::db {
class Row;
}

namespace nubo::api_tokens {

// Three lower-case letters and an underscore, the same for every token.
inline constexpr std::string_view kTokenPrefix = "nbo_";
// The select list of every query that returns an ApiToken.
inline constexpr std::string_view kTokenColumns =
    "id, name, prefix, scope, agent_ids, created_at, expires_at, last_used_at, revoked_at";
inline constexpr std::string_view kNoName = "give the token a name";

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

// The prefix and a runner token: 47 characters.
Result<std::string> new_secret();
// The first 10 characters.
std::string display_prefix(std::string_view token);
// Starts with the prefix and is 25 to 199 bytes long.
bool looks_like_token(std::string_view text);
// Trimmed, control characters (below 32, and 127 to 159) removed, at most 60 characters; an
// empty result fails with kNoName.
Result<std::string> clean_name(std::string_view name);

}  // namespace nubo::api_tokens
