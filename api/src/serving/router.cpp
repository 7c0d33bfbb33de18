#include "api/src/router.hpp"

#include "api/src/access.hpp"
#include "api/src/auth.hpp"
#include "api/src/health.hpp"
#include "api/src/local_policy.hpp"
#include "api/src/metrics.hpp"
#include "api/src/routes/table.hpp"
#include "api/src/state.hpp"
#include "core/http/layers.hpp"

namespace nubo::api {

namespace {

constexpr std::size_t kToolBodyLimit = 1'048'576;

core::http::CorsOptions cors_options() {
    return {
        // The framework has already refused origins with bytes outside visible ASCII.
        .allow_origin = [](std::string_view origin,
                           const core::http::Request&) { return auth::LocalPolicy::current().origin_ok(origin); },
        .allow_methods = "GET,POST,PUT,PATCH,DELETE,OPTIONS",
        .allow_headers = "content-type,authorization,x-nubo-app-session",
    };
}

}  // namespace

core::http::Router build_router(const AppState& state) {
    auto cors = core::http::cors(cors_options());

    core::http::Router person("person");
    register_person_routes(person, state);
    // Each wraps what was added before it, so authentication runs first, then the role check,
    // then the per-agent guard.
    person.layer(access::agent_guard(state));
    person.layer(access::role_middleware(state));
    person.layer(auth::auth_middleware(state));

    core::http::Router runner("runner");
    register_runner_routes(runner, state);
    runner.decompress_requests();

    core::http::Router tool("tool");
    register_tool_routes(tool, state);
    tool.body_limit(kToolBodyLimit);
    tool.decompress_requests();

    core::http::Router app("public");
    app.get<health>("/health");
    app.get<ready>("/ready", state);
    register_public_routes(app, state);
    app.merge(std::move(tool));
    app.nest("/api/runner", std::move(runner));
    person.layer(core::http::compress_responses());
    app.nest("/api", std::move(person));

    // Only matched routes are measured: unknown paths and 405s never reach it.
    app.route_layer(metrics::track);
    app.outer_layer(std::move(cors));
    return app;
}

}  // namespace nubo::api
