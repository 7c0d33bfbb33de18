#pragma once
// How the runner protocol's routes prove who calls them. A device presents its token as
// "Runner <token>"; a job's tool process presents the job token of its lease as
// "RunnerMcp <token>". Authentication is not a layer: the framework first reads a route's path,
// headers and body, then the route's wrapper (`runner_route`) checks the credential its kind
// names and hands the proven device, or the lease, to the handler. Every runner route is
// registered through that wrapper, which also tags it with its credential kind.
//
// Every failure a runner route decides itself is answered {"error": code, "message": sentence}.
#include "api/src/http_errors.hpp"
#include "api/src/state_fwd.hpp"
#include "core/crypto/bytes.hpp"
#include "core/http/extract.hpp"
#include "core/http/headers.hpp"
#include "core/http/router.hpp"
#include "core/runtime.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "shared/src/runners/leases.hpp"
#include "shared/src/runners/runner_view.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace nubo::routes {

enum class Credential : std::uint8_t {
    runner,      // the device's Runner token, for the runner id in the path
    runner_any,  // a Runner token without a runner id in the path: the lease's heartbeat, events, completion
    runner_mcp,  // the job credential of a lease: its tool calls, uploads and media
    terminal,    // the terminal claim and socket, which decide their own
};

// A runner route's own refusal.
api::ApiError problem(int status, std::string code, std::string message);
// Any unexpected failure of a runner route: logged with its cause as "runner route failed",
// answered 500 internal_error "Runner operation failed" without it.
api::ApiError internal(const Error& cause);

// The token of the `Authorization` header for the scheme: exactly the scheme, one blank and at
// least one more byte. A header with bytes other than visible ASCII and tab counts as missing.
api::ApiResult<std::string> authorization(const core::http::Headers& headers, std::string_view scheme);

// Recent successful authentications, so that a device that polls and beats all the time costs a
// database read at most once every 10 seconds per key. Bounded; held locked only for each map
// operation. Keyed by the path's runner id (none on lease routes) and the token's digest.
class RunnerAuthCache {
public:
    using Clock = std::chrono::steady_clock;
    struct Key {
        std::optional<Uuid> runner_id;
        core::crypto::Bytes token_hash;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    static constexpr std::size_t kCapacity = 4096;
    static constexpr std::chrono::seconds kTrusted{10};

    // The device remembered under the key less than 10 seconds before `now`.
    std::optional<runners::RunnerView> cached(const Key& key, Clock::time_point now = Clock::now()) const;
    // Remembers the device; at the bound, stale entries go first, and all of them when none is stale.
    void remember(const Key& key, const runners::RunnerView& runner, Clock::time_point now = Clock::now());
    // Drops every entry of this device, whatever its key.
    void forget(const Uuid& runner_id);
    std::size_t size() const;

private:
    struct Entry {
        runners::RunnerView runner;
        Clock::time_point at;
    };
    mutable std::mutex entries_mutex_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
};

// The one cache of the process.
RunnerAuthCache& runner_auth();

// Drops what the cache holds of the device, so that a change or revocation holds at its next request.
void forget_runner(const Uuid& runner_id);

// The device whose Runner token the request carries, and, when the path names one, whose id that
// is. A paused device is proven; what it may do is each route's to decide.
core::Task<api::ApiResult<runners::RunnerView>> authenticate_runner(const api::AppState& state,
                                                                    const core::http::Headers& headers,
                                                                    std::optional<Uuid> runner_id);

// The live lease whose job token the request carries, when it is the path's lease.
core::Task<api::ApiResult<runners::LeaseContext>> authenticate_lease(const api::AppState& state,
                                                                     const core::http::Headers& headers,
                                                                     const Uuid& lease_id);

// Passes when the agent is the user's; 404 agent_not_found "Agent not found" for a missing agent
// and another person's alike.
core::Task<api::ApiResult<void>> ensure_agent_owner(const api::AppState& state, const Uuid& agent, const Uuid& user);

namespace detail {

template <class P>
Uuid first_path_id(const P& path) {
    if constexpr (requires { *path; }) return *path;
    else return path.template get<0>();
}

// What a handler of each credential kind is handed besides its extractors.
template <Credential C>
using Proven = std::conditional_t<C == Credential::runner_mcp, runners::LeaseContext, runners::RunnerView>;

template <Credential C, auto Inner, class Sig = decltype(Inner)>
struct Authenticated;

template <Credential C, auto Inner, class P, class... X>
struct Authenticated<C, Inner,
                     core::Task<api::ApiResult<>> (*)(const api::AppState&, const Proven<C>&, const P&, const X&...)> {
    static core::Task<api::ApiResult<>> handle(const api::AppState& state, const P& path,
                                               const core::http::Headers& headers, const X&... rest) {
        if constexpr (C == Credential::runner_mcp) {
            auto lease = co_await authenticate_lease(state, headers, first_path_id(path));
            if (!lease) co_return std::unexpected(std::move(lease).error());
            co_return co_await Inner(state, *lease, path, rest...);
        } else {
            std::optional<Uuid> id;
            if constexpr (C == Credential::runner) id = first_path_id(path);
            auto runner = co_await authenticate_runner(state, headers, id);
            if (!runner) co_return std::unexpected(std::move(runner).error());
            co_return co_await Inner(state, *runner, path, rest...);
        }
    }
};

}  // namespace detail

// Registers a runner route of credential kind C. `Inner` takes the state, the proven device (the
// lease for RunnerMcp), the path and its other extractors:
//   Task<ApiResult<>> heartbeat(const AppState&, const RunnerView&, const Path<Uuid>&, const Json<RunnerHeartbeat>&);
//   runner_route<Credential::runner, heartbeat>(r, Method::post, "/{runner_id}/heartbeat", state);
// The route table lists it under Inner's name.
template <Credential C, auto Inner>
core::http::Router::RouteRef runner_route(core::http::Router& r, core::http::Method m, std::string_view path,
                                          const api::StatePtr& state) {
    static_assert(C != Credential::terminal, "the terminal routes decide their own credential");
    auto ref = r.on<&detail::Authenticated<C, Inner>::handle>(m, path, state);
    ref.label(core::http::detail::function_name<Inner>());
    ref.tag(C);
    return ref;
}

}  // namespace nubo::routes
