#pragma once
// The one stand-in for a route whose handler is not written yet. It takes the route's extractors
// like the real handler will, so the router's own refusals (400 for a bad path parameter, 413,
// 415, 422, a missing upgrade) already hold; once they pass it answers 501 with
// {"error":"not_built","message":"This is not available yet."}.
#include "api/src/http_errors.hpp"
#include "core/runtime.hpp"

namespace nubo::api {
struct AppState;
}

namespace nubo::routes {

inline constexpr const char* kNotBuiltCode = "not_built";
inline constexpr const char* kNotBuiltMessage = "This is not available yet.";
// Every stand-in's handler name in the route table (a template's arguments are left out of it).
inline constexpr std::string_view kNotBuiltLabel = "nubo::routes::not_built";

// The 501 answer itself; one coroutine shared by every stand-in.
core::Task<api::ApiResult<>> not_built_answer();

// Bound as `r.get<not_built<Path<Uuid>, Query<QueryParams>>>("/...", state)`: the template
// arguments are what the real handler will read, in its order.
template <class... Extracted>
core::Task<api::ApiResult<>> not_built(const api::AppState&, const Extracted&...) {
    return not_built_answer();
}

}  // namespace nubo::routes
