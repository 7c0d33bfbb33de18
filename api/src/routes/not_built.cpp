#include "api/src/routes/not_built.hpp"

namespace nubo::routes {

core::Task<api::ApiResult<>> not_built_answer() {
    co_return std::unexpected(api::refuse(501, kNotBuiltCode, kNotBuiltMessage));
}

}  // namespace nubo::routes
