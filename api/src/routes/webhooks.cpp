// Webhooks of outside services and of agents' web feeds; public, full paths.
#include "api/src/routes/webhooks.hpp"

#include "api/src/routes/body_limits.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

#include <string>

namespace nubo::routes::webhooks {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.post<not_built<Headers, Text>>("/webhooks/linear", state);
    r.post<not_built<Headers, Text>>("/webhooks/clickup", state);
    r.post<not_built<Path<std::string>, Headers, Peer, Bytes>>("/webhooks/feeds/{token}", state).body_limit(256 * kKiB);
}

}  // namespace nubo::routes::webhooks
