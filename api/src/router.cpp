#include "api/src/router.hpp"

#include "api/src/health.hpp"
#include "api/src/state.hpp"

namespace nubo::api {

core::http::Router build_router(const AppState& state) {
    core::http::Router app("public");
    app.get<health>("/health");
    app.get<ready>("/ready", state);
    return app;
}

}  // namespace nubo::api
