#include "api/src/serving/router.hpp"

#include "api/src/access/agent_guard.hpp"
#include "api/src/access/roles.hpp"
#include "api/src/auth/auth.hpp"
#include "api/src/auth/local_policy.hpp"
#include "api/src/routes/table.hpp"
#include "api/src/serving/health.hpp"
#include "api/src/serving/metrics.hpp"
#include "core/http/layers.hpp"

namespace nubo::serving {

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

core::http::Router build_router(const api::StatePtr& state) {
    auto cors = core::http::cors(cors_options());

    core::http::Router person("person");
    routes::register_person_routes(person, state);
    // Each wraps what was added before it, so authentication runs first, then the role check,
    // then the per-agent guard.
    person.layer(access::agent_guard(state));
    person.layer(access::role_check(state));
    person.layer(auth::authentication(state));

    core::http::Router runner("runner");
    routes::register_runner_routes(runner, state);
    runner.decompress_requests(core::http::Decoding::all());

    core::http::Router tool("tool");
    routes::register_tool_routes(tool, state);
    tool.body_limit(kToolBodyLimit);
    tool.decompress_requests();

    core::http::Router app("public");
    health::register_routes(app, state);
    routes::register_public_routes(app, state);
    app.merge(std::move(tool));
    app.nest("/api/runner", std::move(runner));
    person.layer(core::http::compress_responses());
    app.nest("/api", std::move(person));

    // Only matched routes are measured: unknown paths and 405s never reach it.
    app.route_layer(metrics::track);
    app.outer_layer(std::move(cors));
    return app;
}

}  // namespace nubo::serving
