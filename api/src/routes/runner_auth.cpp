#include "api/src/routes/runner_auth.hpp"

#include "api/src/state.hpp"
#include "shared/src/agents/agent_lookups.hpp"
#include "shared/src/runners/registry.hpp"
#include "shared/src/runners/tokens.hpp"

#include <boost/container_hash/hash.hpp>
#include <boost/uuid/uuid_hash.hpp>

#include <algorithm>
#include <functional>

namespace nubo::routes {

namespace {

constexpr std::string_view kLogTarget = "nubo_api::runner";

// A value with a byte outside visible ASCII (tab allowed) is no header at all.
bool readable(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == 0x09 || (b >= 0x20 && b <= 0x7e);
    });
}

api::ApiError missing_authorization() { return problem(401, "missing_authorization", "Authorization is required"); }
api::ApiError invalid_runner() { return problem(401, "invalid_runner", "Runner credential is invalid"); }

}  // namespace

api::ApiError problem(int status, std::string code, std::string message) {
    return api::refuse(status, std::move(code), std::move(message));
}

api::ApiError internal(const Error& cause) {
    auto e = api::internal(cause, kLogTarget, "runner route failed");
    e.error = "internal_error";
    e.message = "Runner operation failed";
    return e;
}

api::ApiResult<std::string> authorization(const core::http::Headers& headers, std::string_view scheme) {
    auto value = headers.get("authorization");
    if (!value || !readable(*value)) return std::unexpected(missing_authorization());
    // The scheme, exactly one blank, and a token; a second blank is part of the token.
    if (value->size() < scheme.size() + 2 || !value->starts_with(scheme) || (*value)[scheme.size()] != ' ')
        return std::unexpected(problem(401, "invalid_authorization", "Authorization scheme is invalid"));
    return std::string(value->substr(scheme.size() + 1));
}

std::size_t RunnerAuthCache::KeyHash::operator()(const Key& k) const noexcept {
    // The digest is already uniformly spread; the id only tells path routes from lease routes.
    std::string_view digest(reinterpret_cast<const char*>(k.token_hash.data()), k.token_hash.size());
    auto h = std::hash<std::string_view>{}(digest);
    if (k.runner_id) h ^= boost::hash<Uuid>{}(*k.runner_id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

std::optional<runners::RunnerView> RunnerAuthCache::cached(const Key& key, Clock::time_point now) const {
    std::lock_guard lock(entries_mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || now - it->second.at >= kTrusted) return std::nullopt;
    return it->second.runner;
}

void RunnerAuthCache::remember(const Key& key, const runners::RunnerView& runner, Clock::time_point now) {
    std::lock_guard lock(entries_mutex_);
    if (entries_.size() >= kCapacity) std::erase_if(entries_, [&](const auto& e) { return now - e.second.at >= kTrusted; });
    if (entries_.size() >= kCapacity) entries_.clear();
    entries_.insert_or_assign(key, Entry{runner, now});
}

void RunnerAuthCache::forget(const Uuid& runner_id) {
    std::lock_guard lock(entries_mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.second.runner.id == runner_id; });
}

std::size_t RunnerAuthCache::size() const {
    std::lock_guard lock(entries_mutex_);
    return entries_.size();
}

RunnerAuthCache& runner_auth() {
    static RunnerAuthCache cache;
    return cache;
}

void forget_runner(const Uuid& runner_id) { runner_auth().forget(runner_id); }

core::Task<api::ApiResult<runners::RunnerView>> authenticate_runner(const api::AppState& state,
                                                                    const core::http::Headers& headers,
                                                                    std::optional<Uuid> runner_id) {
    auto token = authorization(headers, "Runner");
    if (!token) co_return std::unexpected(std::move(token).error());
    RunnerAuthCache::Key key{runner_id, runners::token_hash(*token)};
    auto runner = runner_auth().cached(key);
    if (!runner) {
        auto found = co_await state.store.transact(runners::authenticate_in, runner_id, key.token_hash);
        if (!found) co_return std::unexpected(internal(found.error()));
        if (!*found) co_return std::unexpected(invalid_runner());
        runner_auth().remember(key, **found);
        runner = std::move(*found);
    }
    if (runner_id && runner->id != *runner_id) co_return std::unexpected(invalid_runner());
    co_return std::move(*runner);
}

core::Task<api::ApiResult<runners::LeaseContext>> authenticate_lease(const api::AppState& state,
                                                                     const core::http::Headers& headers,
                                                                     const Uuid& lease_id) {
    auto token = authorization(headers, "RunnerMcp");
    if (!token) co_return std::unexpected(std::move(token).error());
    auto lease = co_await state.store.transact(runners::lease_for_mcp_in, std::string_view(*token));
    if (!lease) co_return std::unexpected(internal(lease.error()));
    if (!*lease || (*lease)->lease_id != lease_id)
        co_return std::unexpected(problem(401, "invalid_mcp_lease", "MCP lease is invalid"));
    co_return std::move(**lease);
}

core::Task<api::ApiResult<void>> ensure_agent_owner(const api::AppState& state, const Uuid& agent, const Uuid& user) {
    auto found = co_await state.store.transact(agents::get_agent_in, agent);
    if (!found) co_return std::unexpected(internal(found.error()));
    if (!*found || (*found)->owner_user_id != user)
        co_return std::unexpected(problem(404, "agent_not_found", "Agent not found"));
    co_return api::ApiResult<void>{};
}

}  // namespace nubo::routes
