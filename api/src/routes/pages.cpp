// Reports shared as pages, read without signing in; public, full paths.
#include "api/src/routes/pages.hpp"

#include "api/src/routes/extractors.hpp"
#include "api/src/routes/not_built.hpp"

#include <string>

namespace nubo::routes::pages {

void register_routes(core::http::Router& r, const api::StatePtr& state) {
    r.get<not_built<Path<std::string>>>("/api/pages/{token}", state);
    r.get<not_built<Headers, Path<std::string>>>("/api/page-frame/link/{token}", state);
    r.get<not_built<>>("/api/page-kit.css", state);
}

}  // namespace nubo::routes::pages
