#include "api/src/routes/not_built.hpp"

#include <nlohmann/json.hpp>

namespace nubo::api::routes {

core::Task<core::http::Response> not_built_answer() {
    nlohmann::json body = {{"error", kNotBuiltCode}, {"message", kNotBuiltMessage}};
    co_return core::http::Response::json(body, 501);
}

}  // namespace nubo::api::routes
