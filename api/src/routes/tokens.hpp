#pragma once
// A person's API tokens: list, create (the secret is shown once), revoke. The tokens serve the
// tool endpoint for outside clients; the server keeps only their SHA-256 digest.
#include "api/src/auth.hpp"
#include "core/http/json.hpp"
#include "core/json/reader.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "shared/src/orgs/role.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nubo::api {
struct AppState;
}

namespace nubo::routes::tokens {

inline constexpr std::size_t kMaxLiveTokens = 25;

struct NewToken {
    std::string name;
    std::string scope;                            // "read" or "write"
    std::optional<std::vector<Uuid>> agent_ids;   // none: every agent
    std::optional<std::int64_t> expires_in_days;  // none: 90

    static NewToken read_json(core::json::Reader& r);
};

// GET /world/tokens: live tokens, and those that ended in the last 7 days.
core::Task<core::http::Response> list(const api::AppState& state, core::http::Ext<auth::UserId> user);
// POST /world/tokens: 201 with the token and its secret; refusals are {"error": sentence}.
core::Task<core::http::Response> create(const api::AppState& state, core::http::Ext<auth::UserId> user,
                                        core::http::Ext<orgs::Role> role, core::http::Json<NewToken> body);
// DELETE /world/tokens/{id}: 204, or 404 for a token that is not the caller's or already revoked.
core::Task<core::http::Response> revoke(const api::AppState& state, core::http::Ext<auth::UserId> user,
                                        core::http::Path<Uuid> id);

}  // namespace nubo::routes::tokens
