// The tool endpoint for outside clients; full paths.
#include "api/src/routes/mcp.hpp"

#include "api/src/routes/body_limits.hpp"
#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

namespace nubo::routes::mcp {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    // The limit covers every method of the path, counted after request decompression.
    r.post<not_built<Headers, Bytes>>("/mcp", state).body_limit(kMiB);
    r.get<not_built<>>("/mcp", state).body_limit(kMiB);
    r.del<not_built<>>("/mcp", state).body_limit(kMiB);
}

}  // namespace nubo::routes::mcp
